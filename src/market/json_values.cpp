/*
 * Turns answer bodies into JSON and JSON members into numbers, with refusals thrown as
 * std::runtime_error. parse_json_answer measures the bracket depth before it parses, so too deep a
 * body is turned down before a document is built from it.
 */
#include "market/json_values.h"

#include <charconv>
#include <stdexcept>

namespace {

// Shown values are cut short: an answer can be large and is no place for a dump.
std::string shown(const nlohmann::json& v) {
    std::string text = v.dump();
    return text.size() > 40 ? text.substr(0, 40) + "..." : text;
}

}  // namespace

double decimal_value(const nlohmann::json& v) {
    if (v.is_number()) return v.get<double>();
    double out = 0;
    if (v.is_string() && parse_decimal_text(v.get_ref<const std::string&>(), out)) return out;
    throw std::runtime_error("Not a number: " + shown(v));
}

const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) throw std::runtime_error(std::string("Missing key '") + key + "'");
    return *it;
}

// A single scan that counts brackets without matching their kinds, which is left to the parser.
// With limit 2, "[[1]]" reaches depth 2 and passes, while "[[[" fails at its third bracket.
bool nesting_within(std::string_view body, size_t limit) {
    size_t depth = 0;
    bool in_text = false;
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (in_text) {
            // Steps over the escaped character, so the quote in \" does not end the text.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_text = false;
        } else if (c == '"') {
            in_text = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth > 0 test keeps a stray closing bracket from wrapping the unsigned count
            // round to a huge value.
            --depth;
        }
    }
    return true;
}

void check_answer_nesting(std::string_view body) {
    if (!nesting_within(body))
        throw std::runtime_error("Answer is not JSON: nested more than " + std::to_string(kMaxAnswerNesting) + " deep");
}

nlohmann::json parse_json_answer(const std::string& body) {
    check_answer_nesting(body);
    try {
        return nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {  // also a number too large for a double
        throw std::runtime_error(std::string("Answer is not JSON: ") + e.what());
    }
}
