/*
 * Checks the arguments, sizes the results and lets a step object write into them through raw
 * pointers, driven by run_steps or, in ATR, by a plain loop. Periods are checked before they are
 * cast to size_t, where a negative one would wrap to a huge value. A StepMemory is declared ahead
 * of its step because it owns the buffers the step uses. STOCHRSI has no step: it chains RSI into
 * STOCH.
 */
#include "indicators/oscillators.h"

#include <algorithm>
#include <cmath>

#include "indicators/indicator_steps.h"

namespace {

// The period is tested first, so a period of 1 on an empty series gives "Invalid period".
void check_smoothing(SeriesView data, int period) {
    if (period <= 1) throw IndicatorError(kInvalidPeriod);
    if (data.empty()) throw IndicatorError(kEmptyData);
}

}  // namespace

Series RSI(SeriesView data, int period) {
    check_smoothing(data, period);
    const size_t n = data.size();
    Series out(n);
    StepMemory memory;
    RsiStep step(memory, data.data(), static_cast<size_t>(period), out.data(), n);
    run_steps(n, step);
    return out;
}

MacdLines MACD(SeriesView data, int fastperiod, int slowperiod, int signalperiod) {
    check_smoothing(data, fastperiod);
    check_smoothing(data, slowperiod);
    if (signalperiod <= 1) throw IndicatorError(kInvalidPeriod);
    const size_t n = data.size();
    MacdLines r{Series(n), Series(n), Series(n)};
    StepMemory memory;
    MacdStep step(memory, data.data(), fastperiod, slowperiod, signalperiod, r.macd.data(), r.signal.data(), n);
    run_steps(n, step);
    // Asked after the run: 20 inputs with a slowperiod of 26 leave no MACD value and end here.
    if (step.values() == 0) throw IndicatorError(kEmptyData);
    step.finish(n, r.histogram.data());
    return r;
}

StochLines STOCH(SeriesView high, SeriesView low, SeriesView closes, int fastk_period, int slowk_period,
                 int slowd_period) {
    require_equal_lengths("STOCH", {{"high", high.size()}, {"low", low.size()}, {"closes", closes.size()}});
    const size_t n = closes.size();
    // Without candles this test is skipped, so a fastk_period of 0 still ends as "Empty data" if
    // slowk_period is at least 2.
    if (n > 0 && fastk_period < 1) throw IndicatorError(kInvalidPeriod);
    check_smoothing(closes, slowk_period);
    check_smoothing(closes, slowd_period);
    StochLines r{Series(n), Series(n)};
    StepMemory memory;
    StochStep step(memory, high.data(), low.data(), closes.data(), static_cast<size_t>(fastk_period), slowk_period,
                   slowd_period, r.k.data(), r.d.data(), n);
    run_steps(n, step);
    return r;
}

StochLines STOCHRSI(SeriesView data, int period, int fastk_period, int fastd_period) {
    const Series r = RSI(data, period);
    // Highs, lows and closes are all the RSI, so raw %K places it within its own recent range.
    return STOCH(r, r, r, period, fastk_period, fastd_period);
}

Series MFI(SeriesView high, SeriesView low, SeriesView closes, SeriesView vol, int period) {
    require_equal_lengths("MFI",
                          {{"high", high.size()}, {"low", low.size()}, {"closes", closes.size()}, {"vol", vol.size()}});
    const size_t n = closes.size();
    // A window of no candles has neither flow, which the formula turns into 0.
    if (period <= 0) return Series(n, 0.0);
    Series out(n);
    StepMemory memory;
    MfiStep step(memory, high.data(), low.data(), closes.data(), vol.data(), out.data(), static_cast<size_t>(period),
                 n);
    run_steps(n, step);
    return out;
}

Series ATR(SeriesView lows, SeriesView highs, SeriesView closes, int period) {
    require_equal_lengths("ATR", {{"lows", lows.size()}, {"highs", highs.size()}, {"closes", closes.size()}});
    if (period < 1) throw IndicatorError(kInvalidPeriod);
    const size_t n = closes.size();
    Series out(n);
    AtrStep step(lows.data(), highs.data(), closes.data(), static_cast<size_t>(period));
    // The step returns its value instead of storing it, so the loop does the writing.
    for (size_t i = 0; i < n; ++i) out[i] = step(i);
    return out;
}
