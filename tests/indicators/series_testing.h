/*
 * Gives indicator tests their inputs and their checks. A seeded price walk supplies closes, and
 * the candles are built around it, so the same arguments repeat the same data within one build.
 * Results are compared position by position, with NaN as a value that must match.
 */
#pragma once
// Comparison helpers for indicator series: NaN matches NaN, infinities match exactly.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "core/candles.h"
#include "indicators/series.h"

inline constexpr double N_ = kNaN;

// The size check leaves only this function when it fails; the calling test runs on.
inline void expect_series(const Series& actual, const Series& expected, double tol = 1e-12) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(actual[i])) << "position " << i << " holds " << actual[i];
        } else if (std::isinf(expected[i])) {
            EXPECT_EQ(actual[i], expected[i]) << "position " << i;
        } else {
            // Relative above 1 and absolute below: an expected 2500 allows 2.5e-9, an expected
            // 0.01 allows 1e-12.
            EXPECT_NEAR(actual[i], expected[i], tol * std::max(1.0, std::fabs(expected[i]))) << "position " << i;
        }
    }
}

// A price walk with occasional flat candles, oldest first.
inline Series price_walk(size_t n, double start = 100.0, unsigned seed = 7) {
    std::mt19937_64 rng(seed);
    // The standard does not fix this distribution's algorithm, so another library may give other
    // prices.
    std::normal_distribution<double> step(0.0, 0.01);
    Series s(n);
    double p = start;
    for (size_t i = 0; i < n; ++i) {
        if (rng() % 10 != 0) p *= 1.0 + step(rng);
        s[i] = p;
    }
    return s;
}

// Candles around a price walk: each opens at the previous close, with wicks and
// volumes that vary with the position.
inline CandleSeries make_candles(size_t n, unsigned seed = 21) {
    CandleSeries c;
    c.closes = price_walk(n, 2500, seed);
    for (size_t i = 0; i < n; ++i) {
        const double open = i == 0 ? c.closes[0] : c.closes[i - 1], close = c.closes[i];
        c.opens.push_back(open);
        // Every fifth candle has no upper wick, and every seventh no lower one.
        c.highs.push_back(std::max(open, close) * (1 + 0.001 * static_cast<double>(i % 5)));
        c.lows.push_back(std::min(open, close) * (1 - 0.001 * static_cast<double>(i % 7)));
        c.volumes.push_back(10 + static_cast<double>((i * 37) % 91));
    }
    return c;
}

// Returns the size when all values are NaN, so check it before indexing.
inline size_t first_value(const Series& s) {
    size_t i = 0;
    while (i < s.size() && std::isnan(s[i])) ++i;
    return i;
}

#define EXPECT_INDICATOR_ERROR(stmt, text)                            \
    try {                                                             \
        stmt;                                                         \
        ADD_FAILURE() << "no error from " #stmt;                      \
    } catch (const IndicatorError& e) {                               \
        EXPECT_EQ(std::string(e.what()), std::string(text)) << #stmt; \
    }
