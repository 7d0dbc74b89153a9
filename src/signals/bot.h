#pragma once
// The scan cycle: one run over the scan list.

#include <cstddef>

#include "core/shared_state.h"

inline constexpr size_t kTimeTableLength = 2000;

// The chart's time table for a time-frame code: g_interval minutes per candle (10080
// for the week, code 7) and kTimeTableLength keys, entry 0 the current local wall-clock
// time read as UTC (whole seconds), each later entry g_interval minutes earlier.
TimeTable time_table(int code);

// One scan run: settings read once, source chosen and checked (a failed check ends
// the run quietly after its message box), the time table published, then per pair:
// fetch, pattern hand-over, indicators, rules and strategy, the chart series set for
// the chart pair, report, dispatch and the stored record. The first run after start
// shows the start banner, initialises the signal log and scans only the first pair.
// A pair whose every fetch failed is skipped with its record unchanged. Any other
// failure ends the run and throws to the scan guard.
void bot();
