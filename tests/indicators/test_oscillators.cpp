// Oscillators, ATR, the parabolic stop and the Heikin-Ashi candle colours.

#include <gtest/gtest.h>

#include <array>

#include "indicators/candle_colours.h"
#include "indicators/oscillators.h"
#include "indicators/psar.h"
#include "series_testing.h"

namespace {

// Short inputs whose results can be worked out by hand. In "RSI mixed" the first candle counts as
// no change, so period 3 has its first value at position 2: average rise 2/3, average fall 0, RSI
// 100. Wilder smoothing then gives rise 4/9 and fall 3/9 at position 3, hence 100 * 4 / (4 + 3) =
// 400/7.
TEST(Oscillators, WorkedValues) {
    struct Case {
        const char* name;
        Series actual, expected;
    };
    const Series ramp{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // On a ramp of step 1 an EMA seeded with its plain average stays (p - 1) / 2 behind the price:
    // 0.5 for period 2 and 1.5 for period 4. The line is therefore 1 from position 3, and its
    // 3-period signal starts two positions later.
    const MacdLines m = MACD(ramp, 2, 4, 3);
    // ATR and psar take the lows before the highs, unlike MFI and STOCH. MFI without any negative
    // flow is 0, not 100. ATR holds 0, not NaN, up to position period - 1; in the first ATR case
    // each true range is 1.5, the high less the previous close. The first two psar values are the
    // closes; 9.16 is 9 + 0.04 * (13 - 9), and the low of 8 then falls through the stop, which
    // jumps to 14, the highest high so far.
    const Case cases[] = {
        {"RSI rising", RSI(Series{10, 11, 12, 13, 14}, 3), {N_, N_, 100, 100, 100}},
        {"RSI mixed", RSI(Series{10, 11, 12, 11, 12, 13}, 3), {N_, N_, 100, 400.0 / 7, 1700.0 / 23, 6100.0 / 73}},
        {"MACD line", m.macd, {N_, N_, N_, 1, 1, 1, 1, 1, 1, 1}},
        {"MACD signal", m.signal, {N_, N_, N_, N_, N_, 1, 1, 1, 1, 1}},
        {"MACD histogram", m.histogram, {N_, N_, N_, N_, N_, 0, 0, 0, 0, 0}},
        {"MFI",
         MFI(Series{3, 4, 5, 6}, Series{1, 2, 3, 4}, Series{2, 3, 4, 5}, Series{10, 10, 10, 10}, 2),
         {N_, N_, 0, 0}},
        // Typical prices 2, 3, 2, 3: one rise and one fall of equal flow in each window.
        {"MFI balanced",
         MFI(Series{3, 4, 3, 4}, Series{1, 2, 1, 2}, Series{2, 3, 2, 3}, Series{1, 1, 1, 1}, 2),
         {N_, N_, 100 - 100 / (1 + 3.0 / 2), 100 - 100 / (1 + 3.0 / 2)}},
        {"ATR",
         ATR(Series{1, 2, 3, 4, 5}, Series{2, 3, 4, 5, 6}, Series{1.5, 2.5, 3.5, 4.5, 5.5}, 2),
         {0, 0, 1.5, 1.5, 1.5}},
        {"ATR Wilder", ATR(Series{1, 1, 1, 1}, Series{2, 4, 2, 2}, Series{1.5, 1.5, 1.5, 1.5}, 1), {0, 3, 1, 1}},
        {"ATR period beyond data", ATR(Series{1, 2}, Series{2, 3}, Series{1, 2}, 2), {0, 0}},
        {"psar",
         psar(Series{9, 10, 11, 12, 8, 7}, Series{11, 12, 13, 14, 10, 9}, Series{10, 11, 12, 13, 9, 8}),
         {10, 11, 9, 9.16, 14, 14}},
        {"psar two candles", psar(Series{1, 2}, Series{3, 4}, Series{2, 3}), {2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_series(c.actual, c.expected);
    }
}

// The signal line smooths the line's values only and is padded in front with one NaN
// per position without a value, also when the gaps come after the first value.
TEST(Oscillators, MacdSignalIsPaddedInFrontForEveryGap) {
    Series d = price_walk(120, 50, 9);
    // Two adjacent gaps and a single one, all well after the line's first value at position 5, so
    // that padding in front differs from leaving each gap where it is.
    d[60] = d[61] = d[90] = N_;
    const MacdLines m = MACD(d, 3, 6, 4);
    Series values;
    for (double v : m.macd)
        if (!std::isnan(v)) values.push_back(v);
    const size_t gaps = d.size() - values.size();
    ASSERT_EQ(gaps, 8u);  // five before the first value, then the three NaN inputs
    // The padding shifts the signal against the line. Value k of the compacted line sits at
    // position 5 + k before the first gap, but its smoothed value lands at 8 + k. The signal thus
    // starts at 8 + 3 = 11, not at 8.
    Series want(gaps, N_);
    const Series smoothed = EMA(values, 4);
    want.insert(want.end(), smoothed.begin(), smoothed.end());
    expect_series(m.signal, want, 0);
    for (size_t i = 0; i < d.size(); ++i) {
        // Either side can be the one missing: at position 8 the line has a value and the signal
        // has none, at position 60 it is the other way round.
        if (std::isnan(m.signal[i]) || std::isnan(m.macd[i])) {
            EXPECT_TRUE(std::isnan(m.histogram[i])) << i;
        } else {
            EXPECT_EQ(m.histogram[i], m.macd[i] - m.signal[i]) << i;
        }
    }
}

// Each stage delays the first value by its period less one. STOCH: 13 for the look-back, 15 after
// the %K smoothing, 17 after %D. STOCHRSI puts the RSI's own 13 in front: 13 + 13 = 26, then 28
// and 30.
TEST(Oscillators, StochasticsStartWhereTheirSmoothingsStart) {
    const Series p = price_walk(400, 100, 3);
    Series hi(p), lo(p);
    for (size_t i = 0; i < p.size(); ++i) hi[i] *= 1.002, lo[i] *= 0.998;
    const StochLines s = STOCH(hi, lo, p, 14, 3, 3);
    EXPECT_EQ(first_value(s.k), 15u);
    EXPECT_EQ(first_value(s.d), 17u);
    const StochLines r = STOCHRSI(p, 14, 3, 3);
    EXPECT_EQ(first_value(RSI(p, 14)), 13u);
    EXPECT_EQ(first_value(r.k), 28u);
    EXPECT_EQ(first_value(r.d), 30u);
}

// Raw %K by the plain definition; flat look-backs have no value.
Series plain_raw_k(const Series& h, const Series& l, const Series& c, size_t w) {
    Series raw(c.size(), N_);
    for (size_t i = w - 1; i < c.size(); ++i) {
        double lowest = l[i], highest = h[i];
        // NaN has to be tracked separately: std::min(lowest, NaN) returns lowest, so a NaN inside
        // the window would otherwise be skipped without a trace.
        bool nan = false;
        for (size_t j = i + 1 - w; j <= i; ++j) {
            nan = nan || std::isnan(l[j]) || std::isnan(h[j]);
            lowest = std::min(lowest, l[j]);
            highest = std::max(highest, h[j]);
        }
        // Equal extremes would divide by zero, so the entry keeps its NaN.
        if (!nan && highest != lowest) raw[i] = (c[i] - lowest) / (highest - lowest) * 100;
    }
    return raw;
}

TEST(Oscillators, StochMatchesThePlainLookBackAndSurvivesFlatStretches) {
    Series c = price_walk(600, 100, 5);
    // With a look-back of 14, the windows ending at 113 to 139 lie wholly inside this stretch.
    for (size_t i = 100; i < 140; ++i) c[i] = 42.0;  // flat: highest == lowest
    Series h(c), l(c);
    // High and low are widened at every third candle outside the flat stretch; inside it both must
    // stay at 42 for the extremes to be equal.
    for (size_t i = 0; i < c.size(); i += 3)
        if (i < 100 || i >= 140) h[i] *= 1.01, l[i] *= 0.99;
    // This one NaN removes raw %K from 300 to 313, the windows that contain it, so the smoothing
    // has to start again afterwards.
    h[300] = N_;
    const StochLines s = STOCH(h, l, c, 14, 3, 3);
    const Series k = EMA(plain_raw_k(h, l, c, 14), 3);
    expect_series(s.k, k, 0);
    expect_series(s.d, EMA(k, 3), 0);
    EXPECT_TRUE(std::isnan(s.k[139]));  // inside the flat stretch
    // The series must recover after both the flat stretch and the NaN.
    EXPECT_FALSE(std::isnan(s.k[599]));

    // An RSI of 100 throughout a rise is flat as well.
    Series rise(80);
    // Without a single fall every RSI value is 100, so each look-back over the RSI has equal
    // extremes and raw %K has no value anywhere.
    for (size_t i = 0; i < rise.size(); ++i) rise[i] = 10.0 + static_cast<double>(i);
    const StochLines r = STOCHRSI(rise, 14, 3, 3);
    EXPECT_EQ(first_value(r.k), rise.size());
}

// MFI by walking every window oldest to newest, as the definition reads.
Series plain_mfi(const Series& h, const Series& l, const Series& c, const Series& v, size_t period) {
    Series tp(c.size()), out(c.size(), N_);
    for (size_t i = 0; i < c.size(); ++i) tp[i] = (h[i] + l[i] + c[i]) / 3;
    // Starts at period, not period - 1, because the oldest flow of the window is compared with the
    // typical price before it: j - 1 is i - period, which is 0 for the first window.
    for (size_t i = period; i < c.size(); ++i) {
        double pos = 0, neg = 0;
        // The conditional selects which sum receives the flow. An unchanged typical price counts
        // as negative, and so does a comparison with NaN.
        for (size_t j = i + 1 - period; j <= i; ++j) (tp[j] > tp[j - 1] ? pos : neg) += tp[j] * v[j];
        // Without negative flow the ratio is set to 0, which makes the index 100 - 100 / 1 = 0.
        const double ratio = neg != 0 ? pos / neg : 0;
        out[i] = 100 - 100 / (1 + ratio);
    }
    return out;
}

// The tolerance of 0 ties MFI to the rounding of a walk from oldest to newest; a change in the
// order of its additions can fail here even when the formula is the same.
TEST(Oscillators, MfiMatchesThePlainWindowWalk) {
    Series c = price_walk(5000, 30000, 9), h(c), l(c), v(c.size());
    for (size_t i = 0; i < c.size(); ++i) {
        h[i] *= 1.003, l[i] *= 0.996;
        // Every 97th volume is up to about a million times larger. A sum that added and later
        // subtracted such a flow would keep rounding residue from it, which the comparison to the
        // bit would show.
        v[i] = 1.0 + static_cast<double>((i * 7919) % 1000) * (i % 97 == 0 ? 1e6 : 1.0);
    }
    // Thirty rising candles: long enough to hold whole windows of 1, 2 and 14, but not of 60. Each
    // close builds on the one just written, so the loop must run forwards.
    for (size_t i = 2000; i < 2030; ++i) c[i] = c[i - 1] * 1.001, h[i] = c[i], l[i] = c[i];  // no negative flow
    v[3000] = N_;
    for (int period : {1, 2, 14, 60}) {
        SCOPED_TRACE(period);
        expect_series(MFI(h, l, c, v, period), plain_mfi(h, l, c, v, static_cast<size_t>(period)), 0);
    }
    // The window covers 2016 to 2029, all rises, so the negative flow is exactly zero.
    EXPECT_EQ(MFI(h, l, c, v, 14)[2029], 0.0);
}

TEST(Oscillators, RejectedInput) {
    const Series empty, three{1, 2, 3}, two{1, 2};
    EXPECT_INDICATOR_ERROR(RSI(empty, 14), "Empty data");
    EXPECT_INDICATOR_ERROR(RSI(three, 1), "Invalid period");
    // The slow average needs 26 values and gets 25, so the line is NaN throughout and the signal
    // smoothing receives an empty series.
    EXPECT_INDICATOR_ERROR(MACD(Series(25, 1.0), 12, 26, 9), "Empty data");
    // The period is reported although three values are also too few for the slow average.
    EXPECT_INDICATOR_ERROR(MACD(three, 1, 26, 9), "Invalid period");
    // Periods 2 and 3 do give a line value here, at position 2, so the rejected period is that of
    // the signal.
    EXPECT_INDICATOR_ERROR(MACD(three, 2, 3, 1), "Invalid period");
    EXPECT_INDICATOR_ERROR(STOCH(three, three, three, 14, 1, 3), "Invalid period");
    EXPECT_INDICATOR_ERROR(STOCH(three, three, three, 0, 3, 3), "Invalid period");
    EXPECT_INDICATOR_ERROR(STOCH(empty, empty, empty, 14, 3, 3), "Empty data");
    EXPECT_INDICATOR_ERROR(STOCHRSI(three, 1, 3, 3), "Invalid period");
    EXPECT_INDICATOR_ERROR(ATR(three, three, three, 0), "Invalid period");
    EXPECT_INDICATOR_ERROR(psar(empty, empty, empty), "Empty data");
    // The message lists the lengths in the function's own parameter order, so lows come first for
    // ATR and highs first for MFI.
    EXPECT_INDICATOR_ERROR(ATR(three, two, three, 14),
                           "ATR: the input series differ in length (lows 3, highs 2, closes 3)");
    EXPECT_INDICATOR_ERROR(MFI(three, three, three, two, 14),
                           "MFI: the input series differ in length (high 3, low 3, closes 3, vol 2)");
    EXPECT_INDICATOR_ERROR(STOCH(two, three, three, 14, 3, 3),
                           "STOCH: the input series differ in length (high 2, low 3, closes 3)");
    EXPECT_INDICATOR_ERROR(psar(three, three, two), "psar: the input series differ in length (low 3, high 3, close 2)");
}

TEST(Oscillators, EveryResultKeepsTheInputLength) {
    const double inf = std::numeric_limits<double>::infinity();
    const Series inputs[] = {{5},
                             {5, 6},
                             price_walk(40),
                             {N_, N_, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
                             {1, inf, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}};
    for (const auto& d : inputs) {
        const size_t n = d.size();
        EXPECT_EQ(RSI(d, 3).size(), n);
        EXPECT_EQ(STOCH(d, d, d, 3, 2, 2).k.size(), n);
        EXPECT_EQ(STOCH(d, d, d, 3, 2, 2).d.size(), n);
        EXPECT_EQ(STOCHRSI(d, 3, 2, 2).d.size(), n);
        EXPECT_EQ(MFI(d, d, d, d, 3).size(), n);
        // Unlike ATR and STOCH, MFI accepts a period of 0.
        EXPECT_EQ(MFI(d, d, d, d, 0).size(), n);
        EXPECT_EQ(ATR(d, d, d, 1).size(), n);
        EXPECT_EQ(ATR(d, d, d, 99).size(), n);
        EXPECT_EQ(psar(d, d, d).size(), n);
        // Inputs of one or two values give MACD(2, 3, 2) no line value, as the slow average starts
        // at position 2, and it would throw.
        if (n < 4) continue;
        if (std::isinf(d[1])) {
            // An infinite price turns the running sums into NaN for good, so the MACD
            // line has no value to smooth.
            EXPECT_INDICATOR_ERROR(MACD(d, 2, 3, 2), "Empty data");
            continue;
        }
        const MacdLines m = MACD(d, 2, 3, 2);
        EXPECT_EQ(m.macd.size(), n);
        EXPECT_EQ(m.signal.size(), n);
        EXPECT_EQ(m.histogram.size(), n);
    }
}

// Builds the same candles in both forms that price_action reads: separate series, and text rows
// with open, high, low and close in fields 1 to 4. std::to_string writes six decimals, enough for
// the prices used here.
CandleSeries candles(const std::vector<std::array<double, 4>>& ohlc) {
    CandleSeries c;
    for (const auto& [o, h, l, cl] : ohlc) {
        c.opens.push_back(o);
        c.highs.push_back(h);
        c.lows.push_back(l);
        c.closes.push_back(cl);
        c.volumes.push_back(1);
        c.exchange_rows.push_back(
            {"0", std::to_string(o), std::to_string(h), std::to_string(l), std::to_string(cl), "1"});
    }
    return c;
}

TEST(CandleColours, WorkedCodes) {
    struct Case {
        const char* name;
        std::array<double, 4> prev, candle;  // open, high, low, close
        HaCode want;
    };
    // The Heikin-Ashi open is the middle of the previous open and close, and its close is the mean
    // of the candle's four prices. First case: open 100, close (100 + 100.3 + 100 + 100.2) / 4 =
    // 100.125, rising. Fourth case: both are 100, which counts as R. R codes stand for rising or
    // unchanged, G codes for falling.
    const Case cases[] = {
        {"RR: rising with a short upper wick", {100, 100, 100, 100}, {100, 100.3, 100, 100.2}, HaCode::RR},
        {"GG: falling with a short lower wick", {100, 100, 100, 100}, {99.9, 100, 99.8, 99.9}, HaCode::GG},
        {"G: falling with a long lower wick", {100, 101, 100, 101}, {100, 100.5, 98, 98.5}, HaCode::G},
        {"R: open equal to close", {100, 100, 100, 100}, {99, 101, 99, 101}, HaCode::R},
        {"R: rising with a long upper wick", {100, 100, 100, 100}, {100, 103, 100, 100.5}, HaCode::R},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ha_code(c.prev[0], c.prev[3], c.candle[0], c.candle[1], c.candle[2], c.candle[3]), c.want);
        // The same two candles through both readers, preceded by a filler candle.
        const CandleSeries s = candles({{50, 51, 49, 50}, c.prev, c.candle});
        // Position 2 is the tested candle, with c.prev at position 1 as its predecessor.
        EXPECT_EQ(price_action(s, CandleShape::Sequences).at(2), c.want);
        EXPECT_EQ(price_action(s, CandleShape::ExchangeRows).at(2), c.want);
    }
    EXPECT_STREQ(ha_code_text(HaCode::GG), "GG");
    EXPECT_STREQ(ha_code_text(HaCode::RR), "RR");
    EXPECT_STREQ(ha_code_text(HaCode::G), "G");
    EXPECT_STREQ(ha_code_text(HaCode::R), "R");
}

TEST(CandleColours, FirstCandleTakesTheNewestAsItsPredecessor) {
    // The first candle is the GG case above and gets that code from the last candle's 100s.
    // Measured against the middle candle, around 10, it would be rising.
    const CandleSeries s = candles({{99.9, 100, 99.8, 99.9}, {10, 11, 9, 10}, {100, 100, 100, 100}});
    EXPECT_EQ(price_action(s, CandleShape::Sequences).front(), HaCode::GG);
    // A lone candle is its own predecessor: open (7 + 7) / 2 = 7 and close (7 + 8 + 6 + 7) / 4 =
    // 7, so unchanged, R.
    EXPECT_EQ(price_action(candles({{7, 8, 6, 7}}), CandleShape::Sequences), std::vector<HaCode>{HaCode::R});
    EXPECT_TRUE(price_action(CandleSeries{}, CandleShape::Sequences).empty());
}

TEST(CandleColours, ExchangeRowsAreReadAsDecimalText) {
    CandleSeries s = candles({{100, 100, 100, 100}, {100, 100.3, 100, 100.2}});
    s.opens = s.highs = s.lows = s.closes = {1, 2};  // the rows, not the series, count
    // The RR candle again, spelled with surrounding spaces, a plus sign and an exponent, all of
    // which the reader must accept.
    s.exchange_rows[1] = {"0", " 100.0000", "+100.30", "1e2", "100.2000 ", "5"};
    EXPECT_EQ(price_action(s, CandleShape::ExchangeRows).at(1), HaCode::RR);

    // Row and field numbers in the messages count from 0. Five fields suffice because the close is
    // field 4; the volume after it is not needed. Text left over after a number, as in "99 9" or
    // "1,5", makes the field invalid.
    const struct {
        std::vector<std::string> row;
        const char* error;
    } bad[] = {
        {{"0", "100", "abc", "99", "100", "1"}, "price_action: candle row 1 field 2 (high) is not a number: \"abc\""},
        {{"0", "100", "101", "99", "", "1"}, "price_action: candle row 1 field 4 (close) is not a number: \"\""},
        {{"0", "1,5", "101", "99", "100", "1"}, "price_action: candle row 1 field 1 (open) is not a number: \"1,5\""},
        {{"0", "100", "101", "99 9", "100", "1"}, "price_action: candle row 1 field 3 (low) is not a number: \"99 9\""},
        {{"0", "100", "101"}, "price_action: candle row 1 has 3 fields, 5 needed"},
    };
    for (const auto& b : bad) {
        s.exchange_rows[1] = b.row;
        EXPECT_INDICATOR_ERROR(price_action(s, CandleShape::ExchangeRows), b.error);
    }
    CandleSeries uneven = candles({{1, 2, 0.5, 1.5}, {1, 2, 0.5, 1.5}});
    uneven.lows.pop_back();
    EXPECT_INDICATOR_ERROR(price_action(uneven, CandleShape::Sequences),
                           "price_action: the input series differ in length (opens 2, highs 2, lows 1, closes 2)");
}

}  // namespace
