#pragma once
// Moving averages and Bollinger bands. Every function returns series of its input's
// length, NaN where there is no value yet, and throws IndicatorError with "Empty data"
// or "Invalid period" when it rejects its input.

#include <array>

#include "indicators/series.h"

// Simple moving average kept as a running sum that restarts after each NaN input.
// Checks: empty data first, then a period below 1.
Series SMA(SeriesView data, int period);

// Exponential smoothing: NaN where SMA(data, period) is NaN, seeded with the first
// SMA value, then prev + multiplier * (data - prev). A period below 2 is rejected
// before the data is looked at.
Series generalEMA(SeriesView data, int period, double multiplier);
Series EMA(SeriesView data, int period);   // multiplier 2 / (period + 1)
Series SMMA(SeriesView data, int period);  // multiplier 1 / period (Wilder's smoothing)

// 2 * EMA - EMA(EMA) and 3 * EMA - 3 * EMA(EMA) + EMA(EMA(EMA)) (triple exponential
// average, not Tillson's T3).
Series D2(SeriesView data, int period);
Series T3(SeriesView data, int period);

// EMA, EMA of EMA and EMA of that, computed together; D2 and T3 derive from these.
struct EmaChain {
    Series e1, e2, e3;
};
EmaChain ema_chain(SeriesView data, int period);
Series d2_of(const EmaChain& chain);
Series t3_of(const EmaChain& chain);

// Bollinger bands around SMA(data, ma_period) with the population deviation of the
// last ma_period inputs. The bands keep zero width until ma_period positions past the
// first average (a counter of NaN averages decides where the deviation starts).
struct Bands {
    Series upper, middle, lower;
};
Bands BBANDS(SeriesView data, int ma_period, double dev_val = 2.0);

// Second names.
inline Series EWMA(SeriesView data, int period) {
    return EMA(data, period);
}
inline Series RMA(SeriesView data, int period) {
    return SMMA(data, period);
}
inline Series MMA(SeriesView data, int period) {
    return SMMA(data, period);
}
inline Series DEMA(SeriesView data, int period) {
    return D2(data, period);
}
inline Series DMA(SeriesView data, int period) {
    return D2(data, period);
}
inline Series TEMA(SeriesView data, int period) {
    return T3(data, period);
}
inline Series TMA(SeriesView data, int period) {
    return T3(data, period);
}
