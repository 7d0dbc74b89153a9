#pragma once
// The scan cycle: one run over the scan list.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/shared_state.h"

inline constexpr size_t kTimeTableLength = 2000;

// The chart's time table for a time-frame code: g_interval minutes per candle (10080
// for the week, code 7) and kTimeTableLength keys, entry 0 the current local wall-clock
// time read as UTC (whole seconds), each later entry g_interval minutes earlier.
TimeTable time_table(int code);

// The console line of a run that took more than a quarter of a candle ("" for one that
// did not): its duration, the frame, what it spent waiting (seconds per cause, largest
// first) and the host whose answers took longest on average.
std::string pace_line(double seconds, int candle_minutes, const std::string& frame_label,
                      const std::string& slowest_host, double slowest_mean_seconds,
                      const std::vector<std::pair<std::string, double>>& waits = {});

// One scan run: settings read once, source chosen and checked (a failed check ends
// the run quietly after its message box), the time table published, then per pair:
// fetch, pattern hand-over, indicators, rules and strategy, the chart series set for
// the chart pair, report, dispatch and the stored record. The first run after start
// shows the start banner, initialises the signal log and scans only the first pair.
// A pair whose every fetch failed is skipped with its record unchanged. Any other
// failure ends the run and throws to the scan guard. With installation.ini's [scan]
// connections above 1, the pairs' candles are fetched over that many connections at
// once; the pairs are still processed one after another in list order, with the same
// output as a fetch of one pair at a time. A run longer than a quarter of a candle
// says so on the console, with what it waited for and its slowest host.
void bot();
