#include "indicators/indicator_set.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "indicators/indicator_steps.h"
#include "indicators/psar.h"

namespace {

constexpr int kStochLookBack = 14, kStochSmoothing = 3;

// Each indicator function on its own, in the documented order; the first failure is
// the error reported.
IndicatorSet compute_one_by_one(const CandleSeries& c, const IndicatorOptions& o, CandleShape shape) {
    IndicatorSet s;
    s.sma_fast = SMA(c.closes, o[kOptSmaFast]);
    s.sma_slow = SMA(c.closes, o[kOptSmaSlow]);
    const EmaChain td = ema_chain(c.closes, o[kOptTdPeriod]);
    s.tema = t3_of(td);
    s.dema = d2_of(td);
    s.bb = BBANDS(c.closes, o[kOptBbPeriod], 2.0);
    s.rsi = RSI(c.closes, o[kOptRsiPeriod]);
    s.ha = price_action(c, shape);
    s.atr = ATR(c.lows, c.highs, c.closes, o[kOptAtrPeriod]);
    s.sar = psar(c.lows, c.highs, c.closes);
    s.macd = MACD(c.closes, o[kOptMacdFast], o[kOptMacdSlow], o[kOptMacdSignal]);
    s.ema1 = EMA(c.closes, o[kOptEma1]);
    s.ema2 = EMA(c.closes, o[kOptEma2]);
    s.ema3 = EMA(c.closes, o[kOptEma3]);
    s.mfi = MFI(c.highs, c.lows, c.closes, c.volumes, o[kOptMfiPeriod]);
    s.stoch = STOCH(c.highs, c.lows, c.closes, kStochLookBack, kStochSmoothing, kStochSmoothing);
    s.stochrsi = STOCHRSI(c.closes, kStochLookBack, kStochSmoothing, kStochSmoothing);
    return s;
}

// True when no indicator function would reject these candles for their lengths or
// these options for their periods (the MACD's need for enough values aside).
bool every_period_accepted(const CandleSeries& c, const IndicatorOptions& o, CandleShape shape) {
    const size_t n = c.closes.size();
    if (n == 0 || c.highs.size() != n || c.lows.size() != n || c.volumes.size() != n) return false;
    if (shape != CandleShape::ExchangeRows && c.opens.size() != n) return false;
    for (IndicatorOption at_least_one : {kOptSmaFast, kOptSmaSlow, kOptBbPeriod, kOptAtrPeriod})
        if (o[at_least_one] < 1) return false;
    for (IndicatorOption at_least_two :
         {kOptTdPeriod, kOptRsiPeriod, kOptMacdFast, kOptMacdSlow, kOptMacdSignal, kOptEma1, kOptEma2, kOptEma3})
        if (o[at_least_two] < 2) return false;
    return true;
}

// What the candles promise the steps, found once per analysis. A promise spares the
// steps tests that could only fail without it (see EmaStep, SmaStep).
struct Promises {
    // Closes of moderate size or NaN: no difference or average of two overflows.
    bool moderate_closes;
    // Closes of moderate size and no NaN.
    bool complete_closes;
    // Every close within its candle's low and high (which no NaN passes): raw %K then
    // lies within 0..100 or is NaN, as a close lies within the extremes of every
    // look-back that holds it.
    bool closes_within;

    bool all() const { return complete_closes && closes_within; }
};

// The usual candles keep every promise, which one scan shows; others take more scans.
Promises promises_of(const CandleSeries& c) {
    const size_t n = c.closes.size();
    const double *lows = c.lows.data(), *closes = c.closes.data(), *highs = c.highs.data();
    // Two true comparisons for each close of moderate size, two for each close within
    // its candle.
    auto moderate = [](Lanes close) { return (close >= -1e100) + (close <= 1e100); };
    auto within = [](Lanes low, Lanes close, Lanes high) { return (low <= close) + (close <= high); };
    auto both = [&](Lanes low, Lanes close, Lanes high) { return moderate(close) + within(low, close, high); };
    if (count_true(n, both, lows, closes, highs) == 4 * n) return {true, true, true};
    auto large = [](Lanes close) { return (close > 1e100) + (close < -1e100); };
    return {count_true(n, large, closes) == 0, count_true(n, moderate, closes) == 2 * n,
            count_true(n, within, lows, closes, highs) == 2 * n};
}

size_t period(const IndicatorOptions& o, IndicatorOption k) {
    return static_cast<size_t>(o[k]);
}

template <bool KeepsAll>
void compute_in_blocks(const CandleSeries& c, const IndicatorOptions& o, CandleShape shape, const Promises& p,
                       IndicatorSet& s) {
    const size_t n = c.closes.size();
    // Each output grows block by block (below) inside storage reserved here, so the
    // steps may hold pointers into it, and it is zeroed just before it is written
    // instead of all at once, which for long series means twice through the memory.
    // Storage kept from an earlier set is written again, not given back and asked for.
    const std::array<Series*, 21> outputs = {
        &s.sma_fast, &s.sma_slow, &s.tema, &s.dema,      &s.bb.upper,    &s.bb.middle,      &s.bb.lower,
        &s.rsi,      &s.atr,      &s.sar,  &s.macd.macd, &s.macd.signal, &s.macd.histogram, &s.ema1,
        &s.ema2,     &s.ema3,     &s.mfi,  &s.stoch.k,   &s.stoch.d,     &s.stochrsi.k,     &s.stochrsi.d};
    for (Series* out : outputs) {
        out->clear();
        out->reserve(n);
    }
    // The exchange's rows are text to read first; the data feed's candles are coloured
    // with the rest below.
    const bool colour_rows = shape == CandleShape::ExchangeRows;
    s.ha.clear();
    if (colour_rows)
        s.ha = price_action(c, shape);
    else
        s.ha.reserve(n);

    const double* closes = c.closes.data();
    const double *highs = c.highs.data(), *lows = c.lows.data();
    StepMemory memory;
    // Constants when the candles keep every promise, so that the steps' tests for what
    // cannot happen fold away.
    const bool complete = KeepsAll || p.complete_closes, finite = KeepsAll || p.moderate_closes;
    SmaSeriesStep sma_fast(closes, period(o, kOptSmaFast), s.sma_fast.data(), complete);
    SmaSeriesStep sma_slow(closes, period(o, kOptSmaSlow), s.sma_slow.data(), complete);
    EmaStep ema1(closes, period(o, kOptEma1), ema_multiplier(o[kOptEma1]), finite);
    EmaStep ema2(closes, period(o, kOptEma2), ema_multiplier(o[kOptEma2]), finite);
    EmaStep ema3(closes, period(o, kOptEma3), ema_multiplier(o[kOptEma3]), finite);
    AtrStep atr(lows, highs, closes, period(o, kOptAtrPeriod));
    MacdStep macd(memory, closes, o[kOptMacdFast], o[kOptMacdSlow], o[kOptMacdSignal], s.macd.macd.data(),
                  s.macd.signal.data(), n, finite);
    BandsStep bb(closes, period(o, kOptBbPeriod), 2.0, s.bb.upper.data(), s.bb.middle.data(), s.bb.lower.data(),
                 complete);
    PsarStep sar(lows, highs, closes, 0.02, 0.2, s.sar.data());
    EmaChainStep td(memory, closes, period(o, kOptTdPeriod), ema_multiplier(o[kOptTdPeriod]), n, finite);
    RsiStep rsi(memory, closes, period(o, kOptRsiPeriod), s.rsi.data(), n, finite);
    const bool mfi_window = o[kOptMfiPeriod] > 0;
    MfiStep mfi(memory, highs, lows, closes, c.volumes.data(), s.mfi.data(), mfi_window ? period(o, kOptMfiPeriod) : 1,
                n);
    StochStep stoch(memory, highs, lows, closes, kStochLookBack, kStochSmoothing, kStochSmoothing, s.stoch.k.data(),
                    s.stoch.d.data(), n, KeepsAll || p.closes_within);
    // The stochastic RSI looks at a 14-period RSI: the options' own when its period is 14.
    const bool own_rsi14 = o[kOptRsiPeriod] != kStochLookBack;
    Series rsi14_series(own_rsi14 ? n : 0);
    double* rsi14_values = own_rsi14 ? rsi14_series.data() : s.rsi.data();
    RsiStep rsi14(memory, closes, kStochLookBack, rsi14_values, n, finite);
    // Raw %K over the RSI lies within 0..100 or is NaN whatever the closes: high, low and
    // close are one series, so each value lies within its own look-back's range.
    StochStep stochrsi(memory, rsi14_values, rsi14_values, rsi14_values, kStochLookBack, kStochSmoothing,
                       kStochSmoothing, s.stochrsi.k.data(), s.stochrsi.d.data(), n, true);

    // Block by block, so that what one loop writes is still in the cache when a later
    // loop reads it; within a block a few loops of moderate size rather than one, so
    // that the processor overlaps the dependency chains of consecutive positions. The
    // steps' block passes follow the loop that ran the steps, and come before any loop
    // that reads their results.
    for (size_t begin = 0; begin < n; begin += kBlock) {
        const size_t end = std::min(n, begin + kBlock);
        for (Series* out : outputs) out->resize(end);
        if (!colour_rows) {
            s.ha.resize(end);
            colour_candles(c.opens.data(), highs, lows, closes, n, begin, end - begin, s.ha.data() + begin);
        }
        for (size_t i = begin; i < end; ++i) {
            sma_fast(i);
            sma_slow(i);
            s.ema1[i] = ema1(i);
            s.ema2[i] = ema2(i);
            s.ema3[i] = ema3(i);
            macd(i);
        }
        for (size_t i = begin; i < end; ++i) {
            s.atr[i] = atr(i);
            bb(i);
            sar(i);
            const EmaChainValues e = td(i);
            s.tema[i] = tema_value(e.e1, e.e2, e.e3);
            s.dema[i] = dema_value(e.e1, e.e2);
            rsi(i);
            if (own_rsi14) rsi14(i);
        }
        bb.end_block(begin, end);
        if (mfi_window)
            mfi.end_block(begin, end);
        else
            std::fill(s.mfi.begin() + static_cast<std::ptrdiff_t>(begin), s.mfi.end(), 0.0);
        for (size_t i = begin; i < end; ++i) {
            stoch(i);
            stochrsi(i);
        }
    }
    // Too few values for the MACD's signal line: the functions on their own say so.
    if (macd.values() == 0) {
        s = compute_one_by_one(c, o, shape);
        return;
    }
    macd.finish(n, s.macd.histogram.data());
}

}  // namespace

IndicatorSet compute_indicators(const CandleSeries& c, const IndicatorOptions& o, CandleShape shape) {
    IndicatorSet s;
    compute_indicators(c, o, shape, s);
    return s;
}

void compute_indicators(const CandleSeries& c, const IndicatorOptions& o, CandleShape shape, IndicatorSet& into) {
    if (!every_period_accepted(c, o, shape)) {
        into = compute_one_by_one(c, o, shape);
        return;
    }
    const Promises p = promises_of(c);
    if (p.all())
        compute_in_blocks<true>(c, o, shape, p, into);
    else
        compute_in_blocks<false>(c, o, shape, p, into);
}
