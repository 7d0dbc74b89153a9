/*
 * Trims blanks and one leading plus by hand, as std::from_chars takes neither, and leaves the
 * number itself to that locale-free parser.
 */
#include "core/decimal_text.h"

#include <charconv>

bool parse_decimal_text(std::string_view s, double& out) {
    const char* blanks = " \t\r\n";
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return false;
    s = s.substr(first, s.find_last_not_of(blanks) - first + 1);
    if (s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) return false;
    }
    if (s.empty()) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // "1,5" stops at the comma and is refused, though `out` then holds 1.
    return ec == std::errc() && end == s.data() + s.size();
}
