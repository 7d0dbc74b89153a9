// The per-pair analysis of the scan: indicators with the periods of the options, the
// rules and strategy on real-shaped candles, the chart series set, and bad candles.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "indicators/psar.h"
#include "indicators/series_testing.h"
#include "signals/analysis.h"

namespace {

// Runs analyse_pair over generated candles and checks its indicators, rules, strategy and chart
// series, along with the errors for unusable input. Candles come in two shapes: plain number
// series, or the exchange's text rows, which this helper derives from the same numbers. Expected
// values come from warm-up lengths that can be counted by hand, or from calling each indicator
// function separately. The flags in Settings decide which rules take part in the strategy, so many
// tests clear or fill them first.
void add_exchange_rows(CandleSeries& c) {
    char buf[4][64];
    for (size_t i = 0; i < c.size(); ++i) {
        const double v[] = {c.opens[i], c.highs[i], c.lows[i], c.closes[i]};
        // 17 significant digits are enough to read back exactly the same double, which the
        // comparison of the two shapes depends on.
        for (int f = 0; f < 4; ++f) std::snprintf(buf[f], sizeof buf[f], "%.17g", v[f]);
        // The fields are time, open, high, low, close and volume, so the low is field 3 counted
        // from 0. Time and volume are the same in each row.
        c.exchange_rows.push_back({"1700000000000", buf[0], buf[1], buf[2], buf[3], "12.5"});
    }
}

TEST(Analysis, EverySeriesHasTheCandlesLengthAndTheRecordIsTheNewestCandle) {
    const CandleSeries c = make_candles(600);
    const PairAnalysis a = analyse_pair(c, Settings{}, CandleShape::Sequences);
    const IndicatorSet& s = a.indicators;
    // All 21 series must have one value for each candle, warm-up included, so one index means the
    // same candle in each of them.
    for (const Series* x :
         {&s.sma_fast, &s.sma_slow, &s.tema, &s.dema,      &s.bb.upper,    &s.bb.middle,      &s.bb.lower,
          &s.rsi,      &s.atr,      &s.sar,  &s.macd.macd, &s.macd.signal, &s.macd.histogram, &s.ema1,
          &s.ema2,     &s.ema3,     &s.mfi,  &s.stoch.k,   &s.stoch.d,     &s.stochrsi.k,     &s.stochrsi.d})
        EXPECT_EQ(x->size(), 600u);
    EXPECT_EQ(s.ha.size(), 600u);
    for (const auto& r : a.rules.rules) EXPECT_EQ(r.size(), 600u);
    // The newest record is the last of 600 candles, index 599.
    EXPECT_EQ(a.newest_rules(), a.rules.at(599));
    // Rules without a flag stay 0 (the reset flags enable R8 and R14 only).
    for (size_t k = 0; k < kRuleCount; ++k) {
        // These two are enabled by default and may hold signals, so only the remaining rules must
        // be 0 throughout.
        if (k == kRuleRsiOverbought || k == kRuleEmaCross) continue;
        EXPECT_EQ(std::count(a.rules.rules[k].begin(), a.rules.rules[k].end(), 0), 600) << "R" << k + 1;
    }
}

TEST(Analysis, EachOptionSetsItsIndicatorsPeriod) {
    const CandleSeries c = make_candles(300);
    struct Case {
        IndicatorOption option;
        int value;
        // Gives the index of the first usable value in the series that the option controls. That
        // index moves with the period, so it shows that the option arrived at the right indicator.
        std::function<size_t(const IndicatorSet&)> first;
        size_t want;
    };
    // The ATR fills its warm-up with 0, so its start is found by skipping zeros instead of with
    // first_value.
    auto first_nonzero = [](const Series& s) {
        size_t i = 0;
        while (i < s.size() && s[i] == 0) ++i;
        return i;
    };
    // A simple average of 9 starts at index 8. With period 5, DEMA stacks two averages and starts
    // at 2 * 4 = 8, TEMA stacks three and starts at 3 * 4 = 12. MACD waits for the longer of its
    // two periods: fast 30 against slow 26 gives 29, and slow 8 against fast 12 gives 11. A signal
    // of 4 adds three candles to the 25 of the default MACD, giving 28.
    const Case cases[] = {
        {kOptSmaFast, 9, [](const IndicatorSet& s) { return first_value(s.sma_fast); }, 8},
        {kOptSmaSlow, 21, [](const IndicatorSet& s) { return first_value(s.sma_slow); }, 20},
        {kOptBbPeriod, 10, [](const IndicatorSet& s) { return first_value(s.bb.lower); }, 9},
        {kOptTdPeriod, 5, [](const IndicatorSet& s) { return first_value(s.tema); }, 12},
        {kOptTdPeriod, 5, [](const IndicatorSet& s) { return first_value(s.dema); }, 8},
        {kOptRsiPeriod, 6, [](const IndicatorSet& s) { return first_value(s.rsi); }, 5},
        {kOptAtrPeriod, 5, [&](const IndicatorSet& s) { return first_nonzero(s.atr); }, 5},
        {kOptMacdFast, 30, [](const IndicatorSet& s) { return first_value(s.macd.macd); }, 29},
        {kOptMacdSlow, 8, [](const IndicatorSet& s) { return first_value(s.macd.macd); }, 11},
        {kOptMacdSignal, 4, [](const IndicatorSet& s) { return first_value(s.macd.signal); }, 28},
        {kOptEma1, 5, [](const IndicatorSet& s) { return first_value(s.ema1); }, 4},
        {kOptEma2, 7, [](const IndicatorSet& s) { return first_value(s.ema2); }, 6},
        {kOptEma3, 11, [](const IndicatorSet& s) { return first_value(s.ema3); }, 10},
        {kOptMfiPeriod, 5, [](const IndicatorSet& s) { return first_value(s.mfi); }, 5},
    };
    for (const auto& k : cases) {
        // Fresh settings for each case leave all the other options at their defaults, so the shift
        // comes from this option alone.
        Settings st;
        st.indicator_options[k.option] = k.value;
        EXPECT_EQ(k.first(analyse_pair(c, st, CandleShape::Sequences).indicators), k.want) << "option " << k.option;
    }
    // The stochastics keep their fixed 14, 3, 3 whatever the options say.
    Settings st;
    st.indicator_options[kOptRsiPeriod] = 5;
    const IndicatorSet s = analyse_pair(c, st, CandleShape::Sequences).indicators;
    // The raw stochastic over 14 starts at 13, and smoothing over 3 adds two: 15.
    EXPECT_EQ(first_value(s.stoch.k), 15u);
    // RSI of 14 starts at 13, the stochastic over 14 values adds 13, and the two smoothings add 2
    // each: 30. If the RSI option of 5 were used, it would start at 21.
    EXPECT_EQ(first_value(s.stochrsi.d), 30u);
}

TEST(Analysis, StrategyOverRealCandles) {
    const CandleSeries c = make_candles(800, 4);
    Settings none;
    none.indicator.fill(0);
    const PairAnalysis a = analyse_pair(c, none, CandleShape::Sequences);
    // With no rule enabled the combined signal is 1 on all candles. It never changes, so the
    // strategy reports nothing.
    EXPECT_EQ(std::count(a.rules.my_.begin(), a.rules.my_.end(), 1), 800);
    EXPECT_EQ(std::count(a.rules.my_strategy.begin(), a.rules.my_strategy.end(), 0), 800);

    Settings ema = none;
    ema.indicator[kFlagEma] = 1;
    const RuleResult r = analyse_pair(c, ema, CandleShape::Sequences).rules;
    const SignalSeries& r14 = r.rules[kRuleEmaCross];
    EXPECT_EQ(r.my_, r14);
    // Both directions have to occur, otherwise the loop below would hardly test anything.
    EXPECT_GT(std::count(r14.begin(), r14.end(), 1), 0);
    EXPECT_GT(std::count(r14.begin(), r14.end(), -1), 0);
    for (size_t n = 1; n < r14.size(); ++n) {
        // The strategy reports a signal only on the candle where it changes. For R14 values 0, 1,
        // 1, -1 it reads 0, 1, 0, -1, and a change back to 0 also gives 0.
        const int want = r14[n] != r14[n - 1] ? r14[n] : 0;
        ASSERT_EQ(r.my_strategy[n], want) << n;
    }
    // The first candle has no predecessor to differ from, so it reports 0 whatever its rule says.
    EXPECT_EQ(r.my_strategy[0], 0);
}

// The chart set groups related lines in vectors, and their order is part of the agreement with the
// reader: SMA fast then slow, the three EMAs by number, the Bollinger upper band first, MACD
// before signal. The histogram is not included, so g_MACD has two lines.
TEST(Analysis, ChartSeriesSetCarriesTheAnalysis) {
    const CandleSeries c = make_candles(120);
    const PairAnalysis a = analyse_pair(c, Settings{}, CandleShape::Sequences);
    const ChartSeriesSet g = chart_series("ETHUSDT", c, a);
    EXPECT_EQ(g.pair, "ETHUSDT");
    EXPECT_TRUE(g.g_load);
    EXPECT_EQ(g.g_closes, c.closes);
    EXPECT_EQ(g.g_lows, c.lows);
    ASSERT_EQ(g.g_SMA.size(), 2u);
    ASSERT_EQ(g.g_EMA.size(), 3u);
    ASSERT_EQ(g.g_BB.size(), 3u);
    ASSERT_EQ(g.g_MACD.size(), 2u);
    expect_series(g.g_SMA[1], a.indicators.sma_slow, 0);
    expect_series(g.g_EMA[2], a.indicators.ema3, 0);
    expect_series(g.g_BB[0], a.indicators.bb.upper, 0);
    expect_series(g.g_MACD[1], a.indicators.macd.signal, 0);
    expect_series(g.g_stochrsi[0], a.indicators.stochrsi.k, 0);
    // The same %D line has to be found under both spellings, so these two members are kept in
    // step.
    expect_series(g.g_STOCH[1], g.g_stoch[1], 0);
    expect_series(g.g_stoch[0], a.indicators.stoch.k, 0);
    expect_series(g.g_ATR, a.indicators.atr, 0);
    // The strategy is stored as integers and the chart takes doubles, so the expected series is
    // built by converting it.
    EXPECT_EQ(g.g_my_strategy_data, Series(a.rules.my_strategy.begin(), a.rules.my_strategy.end()));
}

TEST(Analysis, ExchangeRowsGiveTheSameResultAsTheSeries) {
    CandleSeries c = make_candles(200, 8);
    add_exchange_rows(c);
    // With every flag on, a difference in any rule that takes part in the strategy has a chance to
    // show in the final comparison.
    Settings all;
    all.indicator.fill(1);
    // Both calls get the same candles and differ only in the shape, that is, whether the price
    // action reads the number series or the text rows.
    const PairAnalysis feed = analyse_pair(c, all, CandleShape::Sequences),
                       exchange = analyse_pair(c, all, CandleShape::ExchangeRows);
    EXPECT_EQ(feed.indicators.ha, exchange.indicators.ha);
    EXPECT_EQ(feed.rules.my_strategy, exchange.rules.my_strategy);
}

TEST(Analysis, FlatStretchesAndShortSeries) {
    CandleSeries c = make_candles(300);
    // Sixty candles with open, high, low and close equal have no range and no movement, which
    // makes divisors such as high minus low zero. Only completion is checked here, not the values.
    for (size_t i = 100; i < 160; ++i) c.opens[i] = c.highs[i] = c.lows[i] = c.closes[i] = 1234.5;
    Settings all;
    all.indicator.fill(1);
    EXPECT_NO_THROW(analyse_pair(c, all, CandleShape::Sequences));

    // Shorter than the slow MACD period: no MACD values to smooth.
    EXPECT_INDICATOR_ERROR(analyse_pair(make_candles(25), Settings{}, CandleShape::Sequences), "Empty data");
    // An empty series ends with the same error as a short one, before anything reads a newest
    // candle.
    EXPECT_INDICATOR_ERROR(analyse_pair(CandleSeries{}, Settings{}, CandleShape::Sequences), "Empty data");
    Settings bad;
    // A period of 1 is refused for this EMA, and the error comes out of the whole analysis instead
    // of leaving an empty series.
    bad.indicator_options[kOptEma2] = 1;
    EXPECT_INDICATOR_ERROR(analyse_pair(make_candles(60), bad, CandleShape::Sequences), "Invalid period");
    // 26 candles are the smallest number accepted with default options: the slow MACD average has
    // its first value at index 25, the last candle.
    EXPECT_EQ(analyse_pair(make_candles(26), Settings{}, CandleShape::Sequences).rules.my_.size(), 26u);
}

// Flat candles after varied ones, the default Bollinger period of 20 and only the
// Bollinger flag. The middle stays a unit in the last place above the flat price
// (2518.440000000001), so the zero-width bands at 24..38 lie above the lows and R3
// reads -1 there. From 39 the deviation counts: each window of twenty 2518.44s,
// added oldest to newest, has a mean one unit above 2518.44, and the lower band
// comes to 2518.44 exactly, not above the low: R3 is 0, and the strategy reports no
// new sell on the flat stretch.
TEST(Analysis, FlatStretchAfterVariedCandlesGivesNoBandSell) {
    CandleSeries c;
    c.closes = {2501.4, 2497.76, 2519.1, 2526.12, 2514.31};
    // Five varied closes, then the flat price from index 5 to 49.
    c.closes.resize(50, 2518.44);
    c.opens = c.highs = c.lows = c.closes;
    // All input series must have the same length, so volumes are needed although the Bollinger
    // rule does not use them.
    c.volumes.assign(50, 1.0);
    Settings bb;
    bb.indicator.fill(0);
    // As the only enabled flag, it makes the strategy follow R3 alone.
    bb.indicator[kFlagBb] = 1;
    const PairAnalysis a = analyse_pair(c, bb, CandleShape::Sequences);
    const SignalSeries& r3 = a.rules.rules[kRuleBollinger];
    // At 24 the window of twenty covers 5..24, the first one without a varied close.
    for (size_t n = 24; n < 39; ++n) EXPECT_EQ(r3[n], -1) << n;
    for (size_t n = 39; n < 50; ++n) {
        // Compared for exact equality on purpose: a lower band one unit higher would already lie
        // above the low and turn R3 to -1.
        EXPECT_EQ(a.indicators.bb.lower[n], 2518.44) << n;
        EXPECT_EQ(r3[n], 0) << n;
        // R3 goes from -1 to 0 at 39. That is a change, but the strategy reports the new value,
        // which is 0, and so no sell.
        EXPECT_EQ(a.rules.my_strategy[n], 0) << n;
    }
}

// Every indicator function on its own, as the analysis defines its inputs.
IndicatorSet one_by_one(const CandleSeries& c, const IndicatorOptions& o) {
    // The separate calls serve as the reference for the combined walk, so each must get the same
    // inputs and options as the analysis uses. A new indicator has to be added here and in the
    // comparison list below.
    IndicatorSet s;
    s.sma_fast = SMA(c.closes, o[kOptSmaFast]);
    s.sma_slow = SMA(c.closes, o[kOptSmaSlow]);
    s.tema = TEMA(c.closes, o[kOptTdPeriod]);
    s.dema = DEMA(c.closes, o[kOptTdPeriod]);
    s.bb = BBANDS(c.closes, o[kOptBbPeriod], 2.0);
    s.rsi = RSI(c.closes, o[kOptRsiPeriod]);
    s.ha = price_action(c, CandleShape::Sequences);
    // ATR and psar take the lows before the highs, while MFI and STOCH take the highs first. All
    // are the same type, so a swapped pair would compile and only change the values.
    s.atr = ATR(c.lows, c.highs, c.closes, o[kOptAtrPeriod]);
    s.sar = psar(c.lows, c.highs, c.closes);
    s.macd = MACD(c.closes, o[kOptMacdFast], o[kOptMacdSlow], o[kOptMacdSignal]);
    s.ema1 = EMA(c.closes, o[kOptEma1]);
    s.ema2 = EMA(c.closes, o[kOptEma2]);
    s.ema3 = EMA(c.closes, o[kOptEma3]);
    s.mfi = MFI(c.highs, c.lows, c.closes, c.volumes, o[kOptMfiPeriod]);
    // Fixed periods here and for STOCHRSI, as the options do not reach the stochastics.
    s.stoch = STOCH(c.highs, c.lows, c.closes, 14, 3, 3);
    s.stochrsi = STOCHRSI(c.closes, 14, 3, 3);
    return s;
}

void expect_same_bits(const Series& got, const Series& want, size_t series) {
    ASSERT_EQ(got.size(), want.size()) << "series " << series;
    for (size_t i = 0; i < got.size(); ++i) {
        // NaN is not equal to itself, so a gap on both sides has to be accepted explicitly. NaN on
        // one side only falls through to the comparison and fails.
        if (std::isnan(got[i]) && std::isnan(want[i])) continue;
        // No tolerance is allowed. The first difference ends this series, and the caller goes on
        // with the next one, so a single run can name several wrong series.
        ASSERT_EQ(got[i], want[i]) << "series " << series << " at " << i;
    }
}

// The analysis computes all indicators in one walk over the candles; it must give
// exactly what each function gives on its own, across its block boundaries, gaps in
// the data, flat stretches and options that share or split work.
TEST(Analysis, OneWalkEqualsEachIndicatorOnItsOwn) {
    CandleSeries gaps = make_candles(1500, 5);
    // The gaps fall inside the warm-up (3), on two candles in a row (700, 701) and past the second
    // block edge at 1024 (1030).
    for (size_t i : {3u, 700u, 701u, 1030u}) gaps.closes[i] = kNaN;
    // A missing high and a missing low affect only the indicators that read them, so the
    // close-based ones must carry on unchanged at these places.
    gaps.highs[900] = gaps.lows[1200] = kNaN;
    CandleSeries flat = make_candles(1100, 6);
    for (size_t i = 500; i < 560; ++i) flat.opens[i] = flat.highs[i] = flat.lows[i] = flat.closes[i] = 77.25;
    CandleSeries infinite = make_candles(900, 7);
    // Infinity minus infinity is NaN, so a running sum that adds and later removes this close does
    // not recover. The combined walk has to end up with the same values as the separate functions.
    infinite.closes[400] = std::numeric_limits<double>::infinity();
    IndicatorOptions other = Settings{}.indicator_options;
    // Differs from the 14 that STOCHRSI always uses, so one RSI cannot serve both and the work has
    // to be split.
    other[kOptRsiPeriod] = 9;
    // Zero is an edge value for the period. Whatever MFI gives for it alone, the walk has to give
    // too.
    other[kOptMfiPeriod] = 0;
    other[kOptAtrPeriod] = 1;
    // The average of one close is the close itself and its deviation is 0, so the window has no
    // older candle to take in.
    other[kOptBbPeriod] = 1;
    struct Case {
        const char* name;
        CandleSeries candles;
        IndicatorOptions options;
    };
    // The lengths are chosen around a block of 512 candles: 300 stays within one, 512 ends exactly
    // on the edge, and 1025 leaves a single candle after two full blocks.
    const Case cases[] = {
        {"one block", make_candles(300, 1), Settings{}.indicator_options},
        {"block edge", make_candles(512, 2), Settings{}.indicator_options},
        {"past the edge", make_candles(1025, 3), Settings{}.indicator_options},
        {"other options", make_candles(1300, 4), other},
        {"gaps", gaps, Settings{}.indicator_options},
        {"flat stretch", flat, Settings{}.indicator_options},
        {"infinite close", infinite, Settings{}.indicator_options},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const IndicatorSet got = compute_indicators(k.candles, k.options, CandleShape::Sequences),
                           want = one_by_one(k.candles, k.options);
        // The position in this list, 0 to 20, is the series number in a failure message; 7, for
        // example, is the RSI.
        const std::pair<const Series*, const Series*> series[] = {
            {&got.sma_fast, &want.sma_fast},
            {&got.sma_slow, &want.sma_slow},
            {&got.tema, &want.tema},
            {&got.dema, &want.dema},
            {&got.bb.upper, &want.bb.upper},
            {&got.bb.middle, &want.bb.middle},
            {&got.bb.lower, &want.bb.lower},
            {&got.rsi, &want.rsi},
            {&got.atr, &want.atr},
            {&got.sar, &want.sar},
            {&got.macd.macd, &want.macd.macd},
            {&got.macd.signal, &want.macd.signal},
            {&got.macd.histogram, &want.macd.histogram},
            {&got.ema1, &want.ema1},
            {&got.ema2, &want.ema2},
            {&got.ema3, &want.ema3},
            {&got.mfi, &want.mfi},
            {&got.stoch.k, &want.stoch.k},
            {&got.stoch.d, &want.stoch.d},
            {&got.stochrsi.k, &want.stochrsi.k},
            {&got.stochrsi.d, &want.stochrsi.d},
        };
        for (size_t j = 0; j < std::size(series); ++j) expect_same_bits(*series[j].first, *series[j].second, j);
        // The price action is not a Series of doubles, so it is compared by its own equality.
        EXPECT_EQ(got.ha, want.ha);
    }
}

TEST(Analysis, BadCandlesAreRejectedWithAClearText) {
    CandleSeries c = make_candles(50);
    // One volume fewer than candles. The error lists all five lengths, which shows at once which
    // series is short.
    c.volumes.pop_back();
    EXPECT_INDICATOR_ERROR(analyse_pair(c, Settings{}, CandleShape::Sequences),
                           "candles: the input series differ in length (opens 50, highs 50, lows 50, closes 50, "
                           "volumes 49)");

    CandleSeries rows = make_candles(50);
    add_exchange_rows(rows);
    // The rows are counted only when the shape says they will be read: 49 rows fail as
    // ExchangeRows but pass as Sequences.
    rows.exchange_rows.pop_back();
    EXPECT_INDICATOR_ERROR(analyse_pair(rows, Settings{}, CandleShape::ExchangeRows),
                           "candles: the input series differ in length (closes 50, exchange rows 49)");
    EXPECT_NO_THROW(analyse_pair(rows, Settings{}, CandleShape::Sequences));  // the data feed has no rows

    CandleSeries text = make_candles(50);
    add_exchange_rows(text);
    // The lengths are right here, so the fault is found only when the text is converted. The
    // message gives row and field counted from 0, with the time as field 0 and the low as field 3.
    text.exchange_rows[7][3] = "n/a";
    EXPECT_INDICATOR_ERROR(analyse_pair(text, Settings{}, CandleShape::ExchangeRows),
                           "price_action: candle row 7 field 3 (low) is not a number: \"n/a\"");
}

}  // namespace
