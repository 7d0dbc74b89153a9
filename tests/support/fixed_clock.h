#pragma once
// Fixes the program's wall clock for the lifetime of the object, so that a test checks
// the exact times the code stamps; the system's time comes back afterwards.

#include <chrono>
#include <ctime>

#include "core/clock.h"

class FixedWallClock {
public:
    explicit FixedWallClock(WallClock::time_point t) { set(t); }
    explicit FixedWallClock(std::time_t t) { set(t); }
    ~FixedWallClock() { set_wall_clock_for_tests(std::nullopt); }
    FixedWallClock(const FixedWallClock&) = delete;
    FixedWallClock& operator=(const FixedWallClock&) = delete;

    void set(WallClock::time_point t) { set_wall_clock_for_tests(t); }
    void set(std::time_t t) { set(WallClock::from_time_t(t)); }
};

// A time for the tests to fix: 2025-12-06 05:46:40 UTC.
inline constexpr std::time_t kFixedTime = 1765000000;
