#pragma once
// Oscillators and the volatility measure. Same conventions as averages.h: results as
// long as the input, NaN before the first value, IndicatorError on rejected input.
// Series taken side by side must have equal lengths (IndicatorError naming them).

#include "indicators/averages.h"

// Relative strength index: SMMA of the up and down moves; 100 where the down average
// is 0. Errors come from SMMA ("Invalid period" for a period below 2 first).
Series RSI(SeriesView data, int period);

struct MacdLines {
    Series macd, signal, histogram;
};
// The signal line smooths only the positions where the MACD line has a value and is
// padded in front with one NaN per position without. "Empty data" when the series is
// shorter than the longer EMA period.
MacdLines MACD(SeriesView data, int fastperiod, int slowperiod, int signalperiod);

struct StochLines {
    Series k, d;
};
// Raw %K over the fastk_period look-back (NaN when the look-back holds a NaN, and NaN
// when its highest and lowest values are equal: a flat stretch has no position within
// its range), %K = EMA(raw, slowk_period), %D = EMA(%K, slowd_period).
// A fastk_period below 1 is "Invalid period".
StochLines STOCH(SeriesView high, SeriesView low, SeriesView closes, int fastk_period, int slowk_period,
                 int slowd_period);
// STOCH of the RSI, with the RSI period as the look-back.
StochLines STOCHRSI(SeriesView data, int period, int fastk_period, int fastd_period);

// Money flow index: 0 when the window has no negative flow (not 100); equal typical
// prices count as negative flow. NaN for positions below `period`.
Series MFI(SeriesView high, SeriesView low, SeriesView closes, SeriesView vol, int period);

// Average true range with Wilder's smoothing; 0 (not NaN) before position `period`.
// Lows come before highs. A period below 1 is "Invalid period".
Series ATR(SeriesView lows, SeriesView highs, SeriesView closes, int period);
