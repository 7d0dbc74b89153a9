#pragma once
// The extremes of the window that precedes each position: where a value stands
// against the range its series has just left.

#include <utility>

#include "indicators/series.h"

enum class Extreme { Max, Min };

// Position i gets the extreme of the `window` entries before i, found by replacing
// only with strictly greater (smaller) entries, so a NaN oldest entry gives NaN and
// later NaNs are passed over. Positions with too short a history, and every position
// when the window is not positive or not shorter than the series, take their own
// value. Two series at a time (first of `a`, second of `b`), so that the two walks
// overlap in the processor; series of unequal length are an IndicatorError naming
// them.
std::pair<Series, Series> window_extremes(SeriesView a, Extreme of_a, SeriesView b, Extreme of_b, int window);
