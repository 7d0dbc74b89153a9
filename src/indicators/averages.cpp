/*
 * Checks the arguments of the moving averages and Bollinger bands, then drives the step objects of
 * indicator_steps.h over the input from index 0 upwards. The arithmetic of a single position lives
 * in those steps; the functions here own the output series. The double and triple averages both
 * come from one chain of three EMAs.
 */
#include "indicators/averages.h"

#include <cmath>

#include "indicators/indicator_steps.h"

namespace {

void check_sma_args(SeriesView data, int period) {
    if (data.empty()) throw IndicatorError(kEmptyData);
    // Also guards the casts to size_t below, where a negative period would turn into a huge one.
    if (period <= 0) throw IndicatorError(kInvalidPeriod);
}

void check_ema_args(SeriesView data, int period) {
    if (period <= 1) throw IndicatorError(kInvalidPeriod);
    // With the period above 1, only empty data can still fail here.
    check_sma_args(data, period);
}

}  // namespace

Series SMA(SeriesView data, int period) {
    check_sma_args(data, period);
    Series out(data.size());
    // The step writes through this pointer, so out has its full length beforehand and is not
    // resized.
    SmaSeriesStep step(data.data(), static_cast<size_t>(period), out.data());
    run_steps(out.size(), step);
    return out;
}

Series generalEMA(SeriesView data, int period, double multiplier) {
    check_ema_args(data, period);
    Series out(data.size());
    EmaStep step(data.data(), static_cast<size_t>(period), multiplier);
    // Each value builds on the one before, so the positions must be visited in order, without
    // skipping.
    for (size_t i = 0; i < data.size(); ++i) out[i] = step(i);
    return out;
}

Series EMA(SeriesView data, int period) {
    return generalEMA(data, period, ema_multiplier(period));
}

Series SMMA(SeriesView data, int period) {
    // A period of 0 gives an infinite multiplier that is never used, as generalEMA rejects the
    // period. For 14 the multiplier is about 0.071, against 0.133 for EMA.
    return generalEMA(data, period, 1.0 / static_cast<double>(period));
}

EmaChain ema_chain(SeriesView data, int period) {
    check_ema_args(data, period);
    const size_t n = data.size();
    EmaChain c{Series(n), Series(n), Series(n)};
    StepMemory memory;
    EmaChainStep step(memory, data.data(), static_cast<size_t>(period), ema_multiplier(period), n);
    for (size_t i = 0; i < n; ++i) {
        const EmaChainValues v = step(i);
        c.e1[i] = v.e1;
        c.e2[i] = v.e2;
        c.e3[i] = v.e3;
    }
    return c;
}

Series d2_of(const EmaChain& c) {
    Series out(c.e1.size());
    // With e1 = 10 and e2 = 9 this is 2 * 10 - 9 = 11.
    for (size_t i = 0; i < out.size(); ++i) out[i] = dema_value(c.e1[i], c.e2[i]);
    return out;
}

Series t3_of(const EmaChain& c) {
    Series out(c.e1.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = tema_value(c.e1[i], c.e2[i], c.e3[i]);
    return out;
}

Series D2(SeriesView data, int period) {
    // Computes the whole chain and drops e3; a caller that needs D2 and T3 saves a pass by calling
    // ema_chain once.
    return d2_of(ema_chain(data, period));
}

Series T3(SeriesView data, int period) {
    return t3_of(ema_chain(data, period));
}

Bands BBANDS(SeriesView data, int ma_period, double dev_val) {
    // The SMA check applies, so a period of 1 is accepted here, unlike in the EMA family.
    check_sma_args(data, ma_period);
    const size_t n = data.size();
    Bands b{Series(n), Series(n), Series(n)};
    BandsStep step(data.data(), static_cast<size_t>(ma_period), dev_val, b.upper.data(), b.middle.data(),
                   b.lower.data());
    run_steps(n, step);
    return b;
}
