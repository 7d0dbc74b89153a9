#pragma once
// A deterministic make-believe market: every pair and interval has its own seeded
// random walk with realistic volatility, trend spells and, now and then, a planted
// chart pattern (double and triple tops and bottoms, head and shoulders, flags) over
// 24 to 60 candles. A candle depends only on pair, interval and its place on the
// time grid, so any two servers agree; the newest candle keeps forming with the
// clock.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "candle_time.h"

struct PairProfile {
    double base_price;  // level the walk hovers around, in the quote currency
    double sigma_5m;    // standard deviation of one 5-minute log return
    double liquidity;   // scales the traded volume
};

// Known coins get realistic levels; any other name gets a stable made-up one.
PairProfile pair_profile(std::string_view pair);

// `count` candles, oldest first, the last being the one that contains `now_ms`,
// still forming. Prices are rounded to about seven significant digits.
std::vector<Candle> synthetic_candles(std::string_view pair, const Interval& iv, int count, int64_t now_ms);

// The candles with grid index first..last (no later than the one forming at `now_ms`),
// oldest first; the same candles synthetic_candles gives for those places.
std::vector<Candle> synthetic_range(std::string_view pair, const Interval& iv, int64_t first, int64_t last,
                                    int64_t now_ms);

// Name, start and length (in candles) of the patterns planted in the candles with
// index first..last, for tests and for anyone curious where to look.
struct PlantedPattern {
    std::string_view name;
    int64_t first_index;
    int length;
};
std::vector<PlantedPattern> planted_patterns(std::string_view pair, const Interval& iv, int64_t first, int64_t last);
