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

// One code per candle, oldest first. With CandleShape::ExchangeRows the candles are read
// from the exchange rows (fields 1..4: open, high, low, close as decimal text); otherwise
// from the opens, highs, lows and closes. The first candle takes the newest candle as
// its predecessor. Throws IndicatorError naming the row and field when a field is
// missing or not a number, or when the series differ in length.
std::vector<HaCode> price_action(const CandleSeries& candles, CandleShape shape);

// The Heikin-Ashi codes of two candles, one to a lane, given the raw open and close of
// each one's predecessor. Every comparison is made for both lanes and the conditions
// are combined as numbers 0 and 1, without a jump: candle colours follow no pattern
// that a branch predictor could learn.
inline void ha_codes(Lanes prev_open, Lanes prev_close, Lanes open, Lanes high, Lanes low, Lanes close,
                     HaCode codes[2]) {
    const MaxOp first_max;
    const MinOp first_min;
    const Lanes ha_close = (open + high + low + close) / 4.0;
    const Lanes ha_open = (prev_open + prev_close) / 2.0;
    const Lanes ha_high = first_max(first_max(first_max(high, low), ha_open), ha_close);
    const Lanes ha_low = first_min(first_min(first_min(high, low), ha_open), ha_close);
    const Lanes tolerance = 0.005 * ha_open;
    const Lanes one = {1.0, 1.0}, zero = {};
    const Lanes falling = ha_open > ha_close ? one : zero, rising = ha_open < ha_close ? one : zero;
    // |d| < tolerance as d < tolerance and -d < tolerance: the same for every d, NaN
    // included.
    const Lanes below = ha_open - ha_low, above = ha_high - ha_close;
    const Lanes open_at_low = (below < tolerance ? one : zero) * (-below < tolerance ? one : zero);
    const Lanes close_at_high = (above < tolerance ? one : zero) * (-above < tolerance ? one : zero);
    const Lanes strong = falling * open_at_low + rising * close_at_high;
    const Lanes index = 2.0 * strong + falling;
    static constexpr HaCode kCode[4] = {HaCode::R, HaCode::G, HaCode::RR, HaCode::GG};
    for (int k = 0; k < 2; ++k) codes[k] = kCode[static_cast<int>(index[k])];
}

// The Heikin-Ashi code of one candle given the raw open and close of its predecessor.
inline HaCode ha_code(double prev_open, double prev_close, double open, double high, double low, double close) {
    HaCode codes[2];
    ha_codes(Lanes{prev_open, prev_open}, Lanes{prev_close, prev_close}, Lanes{open, open}, Lanes{high, high},
             Lanes{low, low}, Lanes{close, close}, codes);
    return codes[0];
}

// The codes of candles first .. first + count - 1 of a series of n candles into
// `codes`, two candles at a time. The first candle takes the newest candle as its
// predecessor.
void colour_candles(const double* open, const double* high, const double* low, const double* close, size_t n,
                    size_t first, size_t count, HaCode* codes);
