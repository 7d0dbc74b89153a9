/*
 * Reads JSON token by token from the caller's text without copying it, so that text must outlive
 * the scanner and the views it hands out. A failed accept() skips only blanks, which lets callers
 * probe for ',' or ']'. After a false from text() or scalar() the position may be inside a token,
 * so the scan has to be abandoned.
 */
#include "market/flat_json.h"

#include <charconv>

#include "market/json_values.h"

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool json_number(std::string_view s) {
    size_t i = 0, n = s.size();
    auto digits = [&] {
        size_t start = i;
        while (i < n && is_digit(s[i])) ++i;
        return i > start;
    };
    if (i < n && s[i] == '-') ++i;
    // A leading zero stands alone: "0.5" passes, but "01" stops at i = 1 and fails the final
    // length check.
    if (i < n && s[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < n && s[i] == '.' && (++i, !digits())) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == n;
}

bool number_char(char c) {
    return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

}  // namespace

void FlatJsonScanner::skip_blanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
}

bool FlatJsonScanner::accept(char c) {
    skip_blanks();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
}

bool FlatJsonScanner::text(std::string_view& out) {
    if (!accept('"')) return false;
    const char* start = p_;
    while (p_ < end_ && *p_ != '"') {
        // An escape would need decoding, which a view into the text cannot hold; bare control
        // characters are not valid JSON.
        if (*p_ == '\\' || static_cast<unsigned char>(*p_) < 0x20) return false;
        ++p_;
    }
    if (p_ == end_) return false;
    out = std::string_view(start, p_ - start);
    ++p_;
    return true;
}

bool FlatJsonScanner::scalar(Scalar& out) {
    skip_blanks();
    if (p_ < end_ && *p_ == '"') {
        out.is_string = true;
        return text(out.text);
    }
    const char* start = p_;
    while (p_ < end_ && number_char(*p_)) ++p_;
    out.is_string = false;
    out.text = std::string_view(start, p_ - start);
    // The run is collected loosely and judged here: "1-2" is refused, as is the empty run left by
    // `true` or '['.
    return json_number(out.text);
}

bool FlatJsonScanner::at_end() {
    skip_blanks();
    return p_ == end_;
}

bool scalar_value(const FlatJsonScanner::Scalar& s, double& out) {
    if (s.is_string) return parse_decimal_text(s.text, out);
    auto [end, ec] = std::from_chars(s.text.data(), s.text.data() + s.text.size(), out);
    return ec == std::errc() && end == s.text.data() + s.text.size();
}
