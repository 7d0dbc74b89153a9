/*
 * Walks the candles once with a PsarStep that writes the stops straight into the result; unequal
 * lengths are rejected before an empty series is.
 */
#include "indicators/psar.h"

#include "indicators/indicator_steps.h"

Series psar(SeriesView low, SeriesView high, SeriesView close, double iaf, double maxaf) {
    require_equal_lengths("psar", {{"low", low.size()}, {"high", high.size()}, {"close", close.size()}});
    if (close.empty()) throw IndicatorError(kEmptyData);
    Series sar(close.size());
    PsarStep step(low.data(), high.data(), close.data(), iaf, maxaf, sar.data());
    run_steps(sar.size(), step);
    return sar;
}
