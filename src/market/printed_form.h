#pragma once
// JSON values written the way Python prints its own lists and dicts (repr): texts in
// single quotes, True/False/None, "key: value" pairs joined by ", ", members in the
// order the peer sent them. The report shows exchange and TradingView answers so.

#include <nlohmann/json.hpp>
#include <string>

std::string printed_form(const nlohmann::ordered_json& v);

// One text as Python's repr writes it ('abc', "it's", 'a\nb').
std::string printed_text(const std::string& s);
