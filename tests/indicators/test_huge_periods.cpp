// Periods far beyond the candles, as the free integer fields of the indicator options
// allow: their results are defined (no value, zeros, or each candle its own window
// extreme), and computing them must cost what the candles need, not what the period
// would. This program refuses, while a check is armed, any single allocation larger
// than kAllocationCap: a buffer sized by such a period fails with std::bad_alloc here
// instead of taking gigabytes of memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <string>

#include "indicators/psar.h"
#include "series_testing.h"
#include "signals/analysis.h"

namespace {

constexpr size_t kUncapped = std::numeric_limits<size_t>::max();
// Far above anything a few thousand candles need, far below a period-sized buffer.
constexpr size_t kAllocationCap = size_t{64} << 20;
std::atomic<size_t> g_cap{kUncapped};

void* allocate(size_t size) {
    if (size > g_cap.load(std::memory_order_relaxed)) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) {
    return allocate(size);
}
void* operator new[](size_t size) {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

namespace {

// Arms the cap for its lifetime.
struct CappedAllocations {
    CappedAllocations() { g_cap = kAllocationCap; }
    ~CappedAllocations() { g_cap = kUncapped; }
    CappedAllocations(const CappedAllocations&) = delete;
    CappedAllocations& operator=(const CappedAllocations&) = delete;
};

constexpr int kHugePeriods[] = {10'000'000, 999'999'999, std::numeric_limits<int>::max()};
constexpr size_t kCandles = 2000;

void expect_same_bits(const Series& got, const Series& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(got[i]) && std::isnan(want[i])) continue;
        ASSERT_EQ(got[i], want[i]) << what << " at " << i;
    }
}

void expect_same_set(const IndicatorSet& got, const IndicatorSet& want) {
    expect_same_bits(got.sma_fast, want.sma_fast, "fast SMA");
    expect_same_bits(got.sma_slow, want.sma_slow, "slow SMA");
    expect_same_bits(got.tema, want.tema, "TEMA");
    expect_same_bits(got.dema, want.dema, "DEMA");
    expect_same_bits(got.bb.upper, want.bb.upper, "upper band");
    expect_same_bits(got.bb.middle, want.bb.middle, "middle band");
    expect_same_bits(got.bb.lower, want.bb.lower, "lower band");
    expect_same_bits(got.rsi, want.rsi, "RSI");
    expect_same_bits(got.atr, want.atr, "ATR");
    expect_same_bits(got.sar, want.sar, "SAR");
    expect_same_bits(got.macd.macd, want.macd.macd, "MACD line");
    expect_same_bits(got.macd.signal, want.macd.signal, "MACD signal");
    expect_same_bits(got.macd.histogram, want.macd.histogram, "MACD histogram");
    expect_same_bits(got.ema1, want.ema1, "EMA1");
    expect_same_bits(got.ema2, want.ema2, "EMA2");
    expect_same_bits(got.ema3, want.ema3, "EMA3");
    expect_same_bits(got.mfi, want.mfi, "MFI");
    expect_same_bits(got.stoch.k, want.stoch.k, "Stoch %K");
    expect_same_bits(got.stoch.d, want.stoch.d, "Stoch %D");
    expect_same_bits(got.stochrsi.k, want.stochrsi.k, "StochRSI %K");
    expect_same_bits(got.stochrsi.d, want.stochrsi.d, "StochRSI %D");
    EXPECT_EQ(got.ha, want.ha);
}

// With every flag on, each period option in turn set far beyond the candles: the
// indicators of that option have no value (ATR: 0 throughout), everything else is
// as with the default options, and the rules read the defined series.
TEST(HugePeriods, AnalysisGivesTheDefinedResults) {
    const CandleSeries c = make_candles(kCandles, 17);
    Settings all;
    all.indicator.fill(1);
    const PairAnalysis normal = analyse_pair(c, all, CandleShape::Sequences);
    const Series none(kCandles, kNaN), zeros(kCandles, 0.0);
    struct Case {
        IndicatorOption option;
        std::function<void(IndicatorSet&)> defined;
    };
    const Case cases[] = {
        {kOptSmaFast, [&](IndicatorSet& s) { s.sma_fast = none; }},
        {kOptSmaSlow, [&](IndicatorSet& s) { s.sma_slow = none; }},
        {kOptBbPeriod, [&](IndicatorSet& s) { s.bb.upper = s.bb.middle = s.bb.lower = none; }},
        {kOptTdPeriod, [&](IndicatorSet& s) { s.tema = s.dema = none; }},
        {kOptRsiPeriod, [&](IndicatorSet& s) { s.rsi = none; }},
        {kOptAtrPeriod, [&](IndicatorSet& s) { s.atr = zeros; }},
        {kOptMacdSignal, [&](IndicatorSet& s) { s.macd.signal = s.macd.histogram = none; }},
        {kOptEma1, [&](IndicatorSet& s) { s.ema1 = none; }},
        {kOptEma2, [&](IndicatorSet& s) { s.ema2 = none; }},
        {kOptEma3, [&](IndicatorSet& s) { s.ema3 = none; }},
        {kOptMfiPeriod, [&](IndicatorSet& s) { s.mfi = none; }},
    };
    for (int huge : kHugePeriods) {
        for (const Case& k : cases) {
            SCOPED_TRACE("option " + std::to_string(k.option) + " = " + std::to_string(huge));
            Settings st = all;
            st.indicator_options[k.option] = huge;
            IndicatorSet want = normal.indicators;
            k.defined(want);
            const CappedAllocations cap;
            const PairAnalysis got = analyse_pair(c, st, CandleShape::Sequences);
            expect_same_set(got.indicators, want);
            const RuleResult rules = evaluate_rules(c, want, st.indicator, st.indicator_options);
            EXPECT_EQ(got.rules.rules, rules.rules);
            EXPECT_EQ(got.rules.my_, rules.my_);
            EXPECT_EQ(got.rules.my_strategy, rules.my_strategy);
        }
        // A MACD period beyond the candles leaves the MACD line without a value: the
        // run fails with "Empty data".
        for (IndicatorOption macd : {kOptMacdFast, kOptMacdSlow}) {
            Settings st = all;
            st.indicator_options[macd] = huge;
            const CappedAllocations cap;
            EXPECT_INDICATOR_ERROR(analyse_pair(c, st, CandleShape::Sequences), "Empty data");
        }
    }
}

// A convergence/divergence window beyond the candles: every candle is its own RSI and
// close extreme, so with a positive percent R5 and R6 are 0 at every candle; the
// other rules are as with the default window.
TEST(HugePeriods, RsiWindowBeyondTheCandles) {
    const CandleSeries c = make_candles(kCandles, 17);
    Settings all;
    all.indicator.fill(1);
    const PairAnalysis normal = analyse_pair(c, all, CandleShape::Sequences);
    for (int huge : kHugePeriods) {
        SCOPED_TRACE(huge);
        Settings st = all;
        st.indicator_options[kOptWindow] = huge;
        const CappedAllocations cap;
        const RuleResult got = evaluate_rules(c, normal.indicators, st.indicator, st.indicator_options);
        for (size_t r = 0; r < kRuleCount; ++r) {
            if (r == kRuleRsiConv || r == kRuleRsiDiv)
                EXPECT_EQ(got.rules[r], SignalSeries(kCandles, 0)) << "R" << r + 1;
            else
                EXPECT_EQ(got.rules[r], normal.rules.rules[r]) << "R" << r + 1;
        }
        // The same as a window of exactly the candles' number, the shortest for which
        // no candle has a full window.
        st.indicator_options[kOptWindow] = static_cast<int>(kCandles);
        const RuleResult edge = evaluate_rules(c, normal.indicators, st.indicator, st.indicator_options);
        EXPECT_EQ(got.rules, edge.rules);
        EXPECT_EQ(got.my_strategy, edge.my_strategy);
    }
}

// The indicator functions on their own, including the stochastic periods that the
// analysis keeps fixed.
TEST(HugePeriods, IndicatorFunctionsGiveTheDefinedResults) {
    const CandleSeries c = make_candles(kCandles, 17);
    const Series& p = c.closes;
    const Series none(kCandles, kNaN), zeros(kCandles, 0.0);
    const MacdLines macd = MACD(p, 12, 26, 9);
    const StochLines stoch = STOCH(c.highs, c.lows, p, 14, 3, 3);
    for (int huge : kHugePeriods) {
        SCOPED_TRACE(huge);
        const CappedAllocations cap;
        expect_same_bits(SMA(p, huge), none, "SMA");
        expect_same_bits(EMA(p, huge), none, "EMA");
        expect_same_bits(SMMA(p, huge), none, "SMMA");
        expect_same_bits(DEMA(p, huge), none, "DEMA");
        expect_same_bits(TEMA(p, huge), none, "TEMA");
        const Bands b = BBANDS(p, huge);
        expect_same_bits(b.upper, none, "upper band");
        expect_same_bits(b.middle, none, "middle band");
        expect_same_bits(b.lower, none, "lower band");
        expect_same_bits(RSI(p, huge), none, "RSI");
        expect_same_bits(ATR(c.lows, c.highs, p, huge), zeros, "ATR");
        expect_same_bits(MFI(c.highs, c.lows, p, c.volumes, huge), none, "MFI");
        const MacdLines m = MACD(p, 12, 26, huge);
        expect_same_bits(m.macd, macd.macd, "MACD line");
        expect_same_bits(m.signal, none, "MACD signal");
        expect_same_bits(m.histogram, none, "MACD histogram");
        EXPECT_INDICATOR_ERROR(MACD(p, huge, 26, 9), "Empty data");
        EXPECT_INDICATOR_ERROR(MACD(p, 12, huge, 9), "Empty data");
        const StochLines look_back = STOCH(c.highs, c.lows, p, huge, 3, 3);
        expect_same_bits(look_back.k, none, "Stoch %K, long look-back");
        expect_same_bits(look_back.d, none, "Stoch %D, long look-back");
        const StochLines slow_k = STOCH(c.highs, c.lows, p, 14, huge, 3);
        expect_same_bits(slow_k.k, none, "Stoch %K, long %K smoothing");
        expect_same_bits(slow_k.d, none, "Stoch %D, long %K smoothing");
        const StochLines slow_d = STOCH(c.highs, c.lows, p, 14, 3, huge);
        expect_same_bits(slow_d.k, stoch.k, "Stoch %K, long %D smoothing");
        expect_same_bits(slow_d.d, none, "Stoch %D, long %D smoothing");
        const StochLines stochrsi = STOCHRSI(p, huge, 3, 3);
        expect_same_bits(stochrsi.k, none, "StochRSI %K");
        expect_same_bits(stochrsi.d, none, "StochRSI %D");
    }
}

}  // namespace
