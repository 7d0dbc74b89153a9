#pragma once
// What every candle answer reader promises: parallel sequences of one length.

#include "core/candles.h"
#include "fuzz_check.h"

inline void check_parallel(const CandleSeries& c) {
    const size_t n = c.size();
    FUZZ_CHECK(c.opens.size() == n && c.highs.size() == n && c.lows.size() == n && c.volumes.size() == n);
}
