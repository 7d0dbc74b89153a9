#pragma once
// Heikin-Ashi colour codes of a candle series.

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/candles.h"
#include "indicators/kernels.h"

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
inline HaCode ha_code(double prev_open, double prev_close, double open, double high, double low, double close) {
    const MaxOp first_max;
    const MinOp first_min;
    const double ha_close = (open + high + low + close) / 4.0;
    const double ha_open = (prev_open + prev_close) / 2.0;
    const double ha_high = first_max(first_max(first_max(high, low), ha_open), ha_close);
    const double ha_low = first_min(first_min(first_min(high, low), ha_open), ha_close);
    const double tolerance = 0.005 * ha_open;
    if (ha_open > ha_close && std::fabs(ha_open - ha_low) < tolerance) return HaCode::GG;
    if (ha_open < ha_close && std::fabs(ha_high - ha_close) < tolerance) return HaCode::RR;
    return ha_open > ha_close ? HaCode::G : HaCode::R;
}

// A decimal number as text, read with "." whatever the locale; surrounding blanks and
// a leading "+" are accepted, as are "nan" and "inf". Returns false for anything else.
bool parse_decimal(const std::string& text, double& value);
