// Moving averages, Bollinger bands and the sliding-window reductions beneath them.

#include <gtest/gtest.h>

#include <functional>

#include "indicators/averages.h"
#include "indicators/kernels.h"
#include "series_testing.h"

namespace {

const double inf = std::numeric_limits<double>::infinity();

TEST(Averages, WorkedValues) {
    struct Case {
        const char* name;
        Series actual, expected;
        double tol = 1e-12;  // relative; 0 asks for the very bits
    };
    const Series evens{2, 4, 6, 8, 10, 12};
    // A flat stretch after a varied value. The middle's running sum keeps a trace of
    // the 1.5 that left it: 2.3000000000000003, one unit in the last place (u) above
    // 2.3. The deviation starts at position 11: six 2.3s added oldest to newest give
    // 13.8, whose sixth is 2.3 + u, so every input lies u from the mean, the deviation
    // is u, and the lower band is the middle - 2u = 2.3 - u (2.2999999999999994), not
    // above a low of 2.3: R3 reads 0. Added as (2.3 + 2.3 + 2.3 + 2.3) + (2.3 + 2.3),
    // the same window gives 13.799999999999999, a mean of exactly 2.3, no deviation,
    // and a lower band of 2.3 + u above that low: R3 would read -1.
    const Series flat_after_varied{1.5, 2.3, 2.3, 2.3, 2.3, 2.3, 2.3, 2.3, 2.3, 2.3, 2.3, 2.3, 2.3, 2.3, 2.3};
    const double above = 2.3000000000000003, below = 2.2999999999999994;
    const Case cases[] = {
        {"SMA", SMA(Series{1, 2, 3, 4, 5}, 3), {N_, N_, 2, 3, 4}},
        {"SMA longer than data", SMA(Series{1, 2, 3}, 4), {N_, N_, N_}},
        {"SMA period 1", SMA(Series{4, 5, 6}, 1), {4, 5, 6}},
        {"SMA leading NaN", SMA(Series{N_, N_, 1, 2, 3, 4}, 2), {N_, N_, N_, 1.5, 2.5, 3.5}},
        // The running sum restarts after a NaN and the NaN is not subtracted later, so
        // the first value after it is the lone input over the period.
        {"SMA inner NaN", SMA(Series{1, 2, N_, 4, 6, 8}, 2), {N_, 1.5, N_, 2, 5, 7}},
        {"EMA", EMA(evens, 3), {N_, N_, 4, 6, 8, 10}},
        {"EWMA", EWMA(evens, 3), {N_, N_, 4, 6, 8, 10}},
        {"SMMA", SMMA(evens, 3), {N_, N_, 4, 16.0 / 3, 62.0 / 9, 232.0 / 27}},
        {"RMA", RMA(evens, 3), {N_, N_, 4, 16.0 / 3, 62.0 / 9, 232.0 / 27}},
        {"MMA", MMA(evens, 3), {N_, N_, 4, 16.0 / 3, 62.0 / 9, 232.0 / 27}},
        {"generalEMA", generalEMA(Series{1, 3, 5, 3}, 2, 0.25), {N_, 2, 2.75, 2.8125}},
        {"EMA of one value", EMA(Series{5}, 2), {N_}},
        // An infinite input enters the running sum of the seed average; when it leaves,
        // the sum is NaN and so is the average, until a NaN input empties the sum.
        {"EMA past an infinite value", EMA(Series{2, 4, 6, inf, 8, 10, 12, 14}, 2), {N_, 3, 5, inf, N_, N_, N_, N_}},
        {"EMA after a NaN that follows an infinite value",
         EMA(Series{2, 4, 6, inf, 8, N_, 12, 14, -inf, 4}, 2),
         {N_, 3, 5, inf, N_, N_, 6, 6 + 2.0 / 3 * 8, -inf, N_}},
        {"BBANDS lower, flat stretch after a varied value",
         BBANDS(flat_after_varied, 6).lower,
         {N_, N_, N_, N_, N_, 13.0 / 6, above, above, above, above, above, below, below, below, below},
         0},
        {"BBANDS upper, flat stretch after a varied value",
         BBANDS(flat_after_varied, 6).upper,
         {N_, N_, N_, N_, N_, 13.0 / 6, above, above, above, above, above, 2.300000000000001, 2.300000000000001,
          2.300000000000001, 2.300000000000001},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_series(c.actual, c.expected, c.tol);
    }
}

TEST(Averages, DoubleAndTripleSmoothingStartWhereTheirLastEmaStarts) {
    const Series data{1, 2, 4, 8, 16, 32, 64};
    const Series d2 = D2(data, 2), t3 = T3(data, 2);
    EXPECT_EQ(first_value(d2), 2u);
    EXPECT_EQ(first_value(t3), 3u);
    const Series e1 = EMA(data, 2), e2 = EMA(e1, 2), e3 = EMA(e2, 2);
    Series want_d2(data.size()), want_t3(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        want_d2[i] = 2 * e1[i] - e2[i];
        want_t3[i] = 3 * e1[i] - 3 * e2[i] + e3[i];
    }
    expect_series(d2, want_d2, 0);
    expect_series(t3, want_t3, 0);
    expect_series(DEMA(data, 2), d2, 0);
    expect_series(DMA(data, 2), d2, 0);
    expect_series(TEMA(data, 2), t3, 0);
    expect_series(TMA(data, 2), t3, 0);
    // Over prices the chain starts at 2 (p - 1) and 3 (p - 1).
    const Series prices = price_walk(200);
    EXPECT_EQ(first_value(DEMA(prices, 14)), 26u);
    EXPECT_EQ(first_value(TEMA(prices, 14)), 39u);
}

TEST(Averages, ErrorsInTheirOrder) {
    const Series empty, one{1.0};
    EXPECT_INDICATOR_ERROR(SMA(empty, 3), "Empty data");
    EXPECT_INDICATOR_ERROR(SMA(empty, 0), "Empty data");
    EXPECT_INDICATOR_ERROR(SMA(one, 0), "Invalid period");
    EXPECT_INDICATOR_ERROR(SMA(one, -2), "Invalid period");
    EXPECT_INDICATOR_ERROR(EMA(empty, 3), "Empty data");
    // The smoothing checks its period before the SMA looks at the data.
    EXPECT_INDICATOR_ERROR(EMA(empty, 1), "Invalid period");
    EXPECT_INDICATOR_ERROR(EMA(one, 1), "Invalid period");
    EXPECT_INDICATOR_ERROR(SMMA(one, 1), "Invalid period");
    EXPECT_INDICATOR_ERROR(D2(one, 0), "Invalid period");
    EXPECT_INDICATOR_ERROR(T3(empty, 5), "Empty data");
    EXPECT_INDICATOR_ERROR(BBANDS(empty, 20), "Empty data");
    EXPECT_INDICATOR_ERROR(BBANDS(one, 0), "Invalid period");
}

TEST(Averages, EveryResultKeepsTheInputLength) {
    const Series inputs[] = {{7},
                             {1, 2},
                             price_walk(50),
                             {N_, N_, N_, 1, 2, 3, 4, 5},
                             {1, N_, 3, N_, 5, 6, 7},
                             {1, inf, 3, 4, -inf, 6, 7, 8}};
    using Fn = std::function<Series(const Series&, int)>;
    const Fn fns[] = {[](const Series& d, int p) { return SMA(d, p); },
                      [](const Series& d, int p) { return EMA(d, p); },
                      [](const Series& d, int p) { return SMMA(d, p); },
                      [](const Series& d, int p) { return D2(d, p); },
                      [](const Series& d, int p) { return T3(d, p); },
                      [](const Series& d, int p) { return BBANDS(d, p).upper; },
                      [](const Series& d, int p) { return BBANDS(d, p).lower; }};
    for (const auto& in : inputs)
        for (const auto& fn : fns)
            for (int period : {2, 3, 60}) EXPECT_EQ(fn(in, period).size(), in.size());
}

TEST(Bollinger, ZeroWidthStretchThenPopulationDeviation) {
    const Bands b = BBANDS(Series{1, 2, 3, 4, 5}, 2);
    expect_series(b.middle, {N_, 1.5, 2.5, 3.5, 4.5});
    expect_series(b.upper, {N_, 1.5, 2.5, 4.5, 5.5});
    expect_series(b.lower, {N_, 1.5, 2.5, 2.5, 3.5});
    const Bands wide = BBANDS(Series{1, 2, 3, 4, 5}, 2, 3.0);
    expect_series(wide.upper, {N_, 1.5, 2.5, 5, 6});

    // Over prices with period 20: zero width at 19..38, deviation from 39.
    const Series prices = price_walk(300);
    const Bands p = BBANDS(prices, 20);
    for (size_t i = 19; i <= 38; ++i) EXPECT_EQ(p.upper[i], p.middle[i]) << i;
    EXPECT_GT(p.upper[39], p.middle[39]);
}

// Plain definitions, one window at a time and each window added oldest to newest as
// the definitions read, for inputs without NaN.
double plain_mean(const Series& d, size_t last, size_t w) {
    double s = 0;
    for (size_t j = last + 1 - w; j <= last; ++j) s += d[j];
    return s / static_cast<double>(w);
}

double plain_deviation(const Series& d, size_t last, size_t w) {
    const double avg = plain_mean(d, last, w);
    double q = 0;
    for (size_t j = last + 1 - w; j <= last; ++j) q += (d[j] - avg) * (d[j] - avg);
    return std::sqrt(q / static_cast<double>(w));
}

// BBANDS as its definition walks it, with the deviation of each window added oldest to
// newest (plain_deviation gives NaN for a window that holds a NaN).
Bands plain_bands(const Series& d, int period) {
    const size_t w = static_cast<size_t>(period);
    Bands b{Series(d.size()), SMA(d, period), Series(d.size())};
    size_t c = 0;
    for (size_t i = 0; i < d.size(); ++i) {
        double dev = 0.0;
        if (std::isnan(b.middle[i]))
            ++c;
        else if (i - c >= w)
            dev = plain_deviation(d, i, w);
        b.upper[i] = b.middle[i] + dev * 2;
        b.lower[i] = b.middle[i] - dev * 2;
    }
    return b;
}

// The middle is the running sum of SMA, so it may differ from the plain mean in its
// last bits; the bands are the definition's to the bit, also around NaN inputs.
TEST(Averages, AgreeWithThePlainDefinitionsOverLongSeries) {
    for (double start : {0.5, 100.0, 60000.0}) {
        Series d = price_walk(20000, start, 11);
        for (size_t i = 9000; i < 9100; ++i) d[i] = d[8999];  // a flat stretch
        Series holes = d;
        for (size_t i : {0u, 1u, 5000u, 5001u, 5013u, 12345u}) holes[i] = N_;
        for (int period : {3, 20, 51}) {
            SCOPED_TRACE(period);
            const size_t w = static_cast<size_t>(period);
            const Series sma = SMA(d, period);
            for (size_t i = w - 1; i < d.size(); ++i) ASSERT_NEAR(sma[i], plain_mean(d, i, w), 1e-12 * start) << i;
            for (const Series* in : {&d, &holes}) {
                const Bands got = BBANDS(*in, period), want = plain_bands(*in, period);
                expect_series(got.middle, want.middle, 0);
                expect_series(got.upper, want.upper, 0);
                expect_series(got.lower, want.lower, 0);
            }
        }
    }
}

// out[i] = op over v[i - w + 1 .. i] for every i >= w - 1 (other entries untouched);
// windows longer than v are run too, and have no complete window.
template <class Op>
void sliding_reduce(SeriesView v, size_t w, Op, double* out) {
    SlidingStep<Op> step(v.data(), w, v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        const double r = step(i);
        if (i + 1 >= w) out[i] = r;
    }
}

TEST(SlidingReduce, MatchesAPlainScanOfEveryWindow) {
    const Series d = price_walk(103);
    struct Op {
        const char* name;
        std::function<void(SeriesView, size_t, double*)> reduce;
        std::function<double(double, double)> plain;
    };
    const Op ops[] = {
        {"min", [](SeriesView v, size_t w, double* o) { sliding_reduce(v, w, MinOp{}, o); },
         [](double a, double b) { return std::min(a, b); }},
        {"max", [](SeriesView v, size_t w, double* o) { sliding_reduce(v, w, MaxOp{}, o); },
         [](double a, double b) { return std::max(a, b); }},
    };
    for (const auto& op : ops) {
        for (size_t w : {1u, 2u, 3u, 7u, 14u, 102u, 103u, 104u, 2147483647u}) {
            SCOPED_TRACE(std::string(op.name) + " window " + std::to_string(w));
            Series got(d.size(), -1.0), want(d.size(), -1.0);
            op.reduce(d, w, got.data());
            for (size_t i = w - 1; i < d.size() && w <= d.size(); ++i) {
                want[i] = d[i + 1 - w];
                for (size_t j = i + 2 - w; j <= i; ++j) want[i] = op.plain(want[i], d[j]);
            }
            expect_series(got, want);
        }
    }
}

}  // namespace
