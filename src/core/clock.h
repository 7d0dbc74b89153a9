#pragma once
// The one wall clock of the program. Every time it stamps or shows (journal rows, report
// and console times, the end of a scan run, the outage watch, the exchange's signed
// requests) is read here, so that a test can fix the time and check exact times rather
// than "within a few seconds". Waits and durations stay on the steady clock: a step of
// the wall clock must neither cut a wait short nor stretch it.

#include <chrono>
#include <ctime>
#include <optional>

using WallClock = std::chrono::system_clock;

// The system's time, or the time a test has fixed.
WallClock::time_point wall_now();

// wall_now() in whole seconds since 1970, as std::time counts them.
std::time_t wall_time();

// From now on wall_now() answers `fixed` on every thread; nothing gives the system's
// time back.
void set_wall_clock_for_tests(std::optional<WallClock::time_point> fixed);
