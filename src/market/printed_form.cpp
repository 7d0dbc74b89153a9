/*
 * Writes a JSON value as Python-style text by recursion: containers go through joined(), which
 * calls printed_form() for each member, and every string, object keys included, goes through
 * printed_text(), which picks the quote and escapes byte by byte.
 */
#include "market/printed_form.h"

#include <cstdio>

namespace {

// Taking the byte as unsigned char keeps bytes from 0x80 up out of the control range where char is
// signed, so UTF-8 passes unchanged. Only the quote in use is escaped.
void append_escaped(std::string& out, unsigned char c, char quote) {
    static const struct {
        char c;
        const char* text;
    } named[] = {{'\\', "\\\\"}, {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"}};
    for (const auto& n : named)
        if (c == n.c) {
            out += n.text;
            return;
        }
    if (c == quote) {
        out += '\\';
        out += quote;
    } else if (c < 0x20 || c == 0x7f) {
        // Room for the backslash, the x, two hex digits and the terminating zero: byte 0x1b
        // becomes \x1b.
        char buf[5];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out += buf;
    } else {
        out += static_cast<char>(c);
    }
}

template <class Items, class Each>
std::string joined(char open, const Items& items, Each each, char close) {
    std::string out(1, open);
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ", ";
        first = false;
        out += each(item);
    }
    return out + close;
}

}  // namespace

// A text with both kinds of quote gets single quotes outside and \' inside; an empty text gives
// ''.
std::string printed_text(const std::string& s) {
    // Python picks double quotes only for a text with a single quote and no double quote.
    char quote = s.find('\'') != std::string::npos && s.find('"') == std::string::npos ? '"' : '\'';
    std::string out(1, quote);
    for (unsigned char c : s) append_escaped(out, c, quote);
    return out + quote;
}

std::string printed_form(const nlohmann::ordered_json& v) {
    switch (v.type()) {
        case nlohmann::ordered_json::value_t::string:
            return printed_text(v.get_ref<const std::string&>());
        case nlohmann::ordered_json::value_t::boolean:
            return v.get<bool>() ? "True" : "False";
        case nlohmann::ordered_json::value_t::null:
            return "None";
        case nlohmann::ordered_json::value_t::array:
            return joined(
                '[', v, [](const auto& e) { return printed_form(e); }, ']');
        case nlohmann::ordered_json::value_t::object:
            return joined(
                '{', v.items(), [](const auto& kv) { return printed_text(kv.key()) + ": " + printed_form(kv.value()); },
                '}');
        default:
            return v.dump();  // numbers as the peer wrote them (integers exact, decimals shortest)
    }
}
