#pragma once
// Parabolic stop-and-reverse.

#include "indicators/series.h"

// Stop price at every position (no NaN): positions 0 and 1 hold the closes, and with
// fewer than three candles the closes come back unchanged. The step grows by `iaf`
// per new extreme up to `maxaf`. Lows come before highs. An empty series is
// "Empty data" (the walk starts from the first candle's extremes).
Series psar(SeriesView low, SeriesView high, SeriesView close, double iaf = 0.02, double maxaf = 0.2);
