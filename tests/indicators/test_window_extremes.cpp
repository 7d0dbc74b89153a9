// The extremes of the window before each position, against a plain scan of every
// window: the two series of a call are independent, NaN entries are passed over
// unless they are the oldest of the window, and short histories keep their own value.

#include <gtest/gtest.h>

#include <string>

#include "indicators/window_extremes.h"
#include "series_testing.h"

namespace {

// The window of `w` entries before i, scanned from its oldest entry and replaced only
// by strictly greater (smaller) entries; i's own value where there is no such window.
Series plain_extremes(const Series& v, Extreme e, int window) {
    Series out = v;
    if (window <= 0 || static_cast<size_t>(window) >= v.size()) return out;
    const size_t w = static_cast<size_t>(window);
    for (size_t i = w; i < v.size(); ++i) {
        double x = v[i - w];
        for (size_t j = i - w + 1; j < i; ++j)
            if (e == Extreme::Max ? v[j] > x : v[j] < x) x = v[j];
        out[i] = x;
    }
    return out;
}

TEST(WindowExtremes, SmallCasesByHand) {
    const Series v = {3, 1, N_, 4, 1, 5, 9, 2};
    struct Case {
        const char* name;
        int window;
        Extreme e;
        Series want;
    };
    const Case cases[] = {
        {"max of 2", 2, Extreme::Max, {3, 1, 3, 1, N_, 4, 5, 9}},
        {"min of 2", 2, Extreme::Min, {3, 1, 1, 1, N_, 1, 1, 5}},
        {"max of 3", 3, Extreme::Max, {3, 1, N_, 3, 4, N_, 5, 9}},
        {"window of 0 keeps each value", 0, Extreme::Max, v},
        {"negative window keeps each value", -3, Extreme::Min, v},
        {"window as long as the series", 8, Extreme::Max, v},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto [first, second] = window_extremes(v, k.e, v, k.e, k.window);
        expect_series(first, k.want, 0);
        expect_series(second, k.want, 0);
    }
}

TEST(WindowExtremes, MatchesAPlainScanForEveryPairingOfExtremes) {
    Series a = price_walk(300, 100.0, 3), b = price_walk(300, 40.0, 5);
    for (size_t i : {0u, 17u, 18u, 150u, 299u}) a[i] = N_;
    for (size_t i : {4u, 90u, 91u, 92u}) b[i] = N_;
    for (Extreme ea : {Extreme::Max, Extreme::Min})
        for (Extreme eb : {Extreme::Max, Extreme::Min})
            for (int w : {1, 2, 3, 14, 30, 299, 300, 2147483647}) {
                SCOPED_TRACE("window " + std::to_string(w) + (ea == Extreme::Max ? " max" : " min") +
                             (eb == Extreme::Max ? "/max" : "/min"));
                const auto [got_a, got_b] = window_extremes(a, ea, b, eb, w);
                expect_series(got_a, plain_extremes(a, ea, w), 0);
                expect_series(got_b, plain_extremes(b, eb, w), 0);
            }
}

TEST(WindowExtremes, SeriesOfUnequalLengthAreRejected) {
    const Series a(5, 1.0), b(4, 1.0);
    EXPECT_INDICATOR_ERROR(window_extremes(a, Extreme::Max, b, Extreme::Min, 2),
                           "window_extremes: the input series differ in length (first 5, second 4)");
}

}  // namespace
