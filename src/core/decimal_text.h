#pragma once
// Decimal numbers as the candle sources write them in text.

#include <string_view>

// A decimal number with "." as the point whatever the locale: surrounding blanks, a
// leading "+", an exponent ("1e-5"), "nan" and "inf" are accepted; "1,5", "+-1" and
// anything after the number are not. False when the text is no such number.
bool parse_decimal_text(std::string_view s, double& out);
