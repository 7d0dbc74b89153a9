#pragma once
// Reading prices and volumes out of the JSON answers of both candle sources.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// A JSON number, or a text holding a decimal number with "." as the point, whatever
// the locale ("1e-5" and surrounding blanks are accepted, "1,5" is not). Throws
// std::runtime_error("Not a number: <value>") otherwise.
double decimal_value(const nlohmann::json& v);

// The same rule for a bare text; false when it is no decimal number.
bool parse_decimal_text(std::string_view s, double& out);

// The member `key` of a JSON object; throws std::runtime_error("Missing key '<key>'").
const nlohmann::json& member(const nlohmann::json& object, const char* key);

// The body as JSON; throws std::runtime_error("Answer is not JSON: <reason>").
nlohmann::json parse_json_answer(const std::string& body);
