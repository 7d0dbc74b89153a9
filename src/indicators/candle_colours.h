#pragma once
// Heikin-Ashi colour codes of a candle series.

#include <cstdint>
#include <vector>

#include "core/candles.h"

enum class HaCode : std::uint8_t { G, R, GG, RR };

// "G", "R", "GG" or "RR".
const char* ha_code_text(HaCode code);

// One code per candle, oldest first. With broker 1 the candles are read from the
// exchange rows (fields 1..4: open, high, low, close as decimal text); with any other
// broker from the opens, highs, lows and closes. The first candle takes the newest
// candle as its predecessor. Throws IndicatorError naming the row and field when a
// field is missing or not a number, or when the series differ in length.
std::vector<HaCode> price_action(const CandleSeries& candles, int broker);

// The Heikin-Ashi code of one candle given the raw open and close of its predecessor.
HaCode ha_code(double prev_open, double prev_close, double open, double high, double low, double close);

// A decimal number as text, read with "." whatever the locale; surrounding blanks and
// a leading "+" are accepted, as are "nan" and "inf". Returns false for anything else.
bool parse_decimal(const std::string& text, double& value);
