#pragma once
// Candles for the statistics tests: a seeded random walk (0.6 % a candle) with wicks of
// 0.2 % and volumes that repeat every `volume_period` candles, the same on every machine.

#include <algorithm>
#include <cstdint>
#include <random>

#include "core/candles.h"

inline CandleSeries random_walk(std::uint64_t seed, int n, double start = 100, int volume_period = 13) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> step(0.0, 0.006);
    CandleSeries c;
    double price = start;
    for (int i = 0; i < n; ++i) {
        const double open = price;
        price *= 1.0 + step(rng);
        c.opens.push_back(open);
        c.closes.push_back(price);
        c.highs.push_back(std::max(open, price) * 1.002);
        c.lows.push_back(std::min(open, price) * 0.998);
        c.volumes.push_back(100 + i % volume_period);
    }
    return c;
}
