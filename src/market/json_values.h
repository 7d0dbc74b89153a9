#pragma once
// Reading prices and volumes out of the JSON answers of both candle sources.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/decimal_text.h"  // the rule for a bare text

// A JSON number, or a text holding a decimal number with "." as the point, whatever
// the locale ("1e-5" and surrounding blanks are accepted, "1,5" is not). Throws
// std::runtime_error("Not a number: <value>") otherwise.
double decimal_value(const nlohmann::json& v);

// The member `key` of a JSON object; throws std::runtime_error("Missing key '<key>'").
const nlohmann::json& member(const nlohmann::json& object, const char* key);

// Arrays and objects nested deeper than this are refused: printed forms and error texts
// walk a value recursively, and the answers we read nest three deep at most.
inline constexpr size_t kMaxAnswerNesting = 100;

// False when `body` opens more than `limit` arrays and objects inside each other
// (brackets inside texts do not count).
bool nesting_within(std::string_view body, size_t limit = kMaxAnswerNesting);

// Throws std::runtime_error("Answer is not JSON: nested more than 100 deep") for a body
// that nesting_within refuses.
void check_answer_nesting(std::string_view body);

// The body as JSON; throws std::runtime_error("Answer is not JSON: <reason>"), also for
// one nested deeper than kMaxAnswerNesting.
nlohmann::json parse_json_answer(const std::string& body);
