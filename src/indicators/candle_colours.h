#pragma once
// Heikin-Ashi colour codes of a candle series.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/candles.h"
#include "indicators/series.h"

enum class HaCode : std::uint8_t { G, R, GG, RR };

// "G", "R", "GG" or "RR".
const char* ha_code_text(HaCode code);

// One code per candle, oldest first. With CandleShape::ExchangeRows the candles are read
// from the exchange rows (fields 1..4: open, high, low, close as decimal text); otherwise
// from the opens, highs, lows and closes. The first candle takes the newest candle as
// its predecessor. Throws IndicatorError naming the row and field when a field is
// missing or not a number, or when the series differ in length.
std::vector<HaCode> price_action(const CandleSeries& candles, CandleShape shape);

// The Heikin-Ashi code of one candle given the raw open and close of its predecessor.
HaCode ha_code(double prev_open, double prev_close, double open, double high, double low, double close);

// The codes of candles first .. first + count - 1 of a series of n candles into
// `codes`, two candles at a time. The first candle takes the newest candle as its
// predecessor.
void colour_candles(const double* open, const double* high, const double* low, const double* close, size_t n,
                    size_t first, size_t count, HaCode* codes);
