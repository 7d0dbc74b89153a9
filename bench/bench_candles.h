#pragma once
// Candles for the benchmarks: a seeded random walk of realistic volatility around
// 2500, with wicks and volumes, and optionally the exchange's text rows of it.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "core/candles.h"

inline CandleSeries synthetic_candles(size_t n, bool rows = false) {
    std::mt19937_64 rng(42);
    std::normal_distribution<double> step(0.0, 0.004);
    CandleSeries c;
    double price = 2500;
    for (size_t i = 0; i < n; ++i) {
        const double open = price;
        price *= 1.0 + step(rng);
        c.opens.push_back(open);
        c.closes.push_back(price);
        c.highs.push_back(std::max(open, price) * (1.0 + std::abs(step(rng)) / 4));
        c.lows.push_back(std::min(open, price) * (1.0 - std::abs(step(rng)) / 4));
        c.volumes.push_back(100.0 + 50.0 * std::abs(step(rng)) * 250);
    }
    if (!rows) return c;
    char f[4][32];
    for (size_t i = 0; i < n; ++i) {
        const double v[] = {c.opens[i], c.highs[i], c.lows[i], c.closes[i]};
        for (int k = 0; k < 4; ++k) std::snprintf(f[k], sizeof f[k], "%.8f", v[k]);
        c.exchange_rows.push_back({"1700000000000", f[0], f[1], f[2], f[3], "12.50000000"});
    }
    return c;
}
