#include "core/clock.h"

#include <atomic>
#include <limits>

namespace {

using Ticks = WallClock::duration::rep;

// One atomic word, so that reading the clock costs no lock; no test fixes a time this
// far before 1970.
constexpr Ticks kSystemTime = std::numeric_limits<Ticks>::min();
std::atomic<Ticks> g_fixed{kSystemTime};

}  // namespace

WallClock::time_point wall_now() {
    const Ticks fixed = g_fixed.load();
    return fixed == kSystemTime ? WallClock::now() : WallClock::time_point(WallClock::duration(fixed));
}

std::time_t wall_time() {
    // Floored: a fixed time with a fraction reads as the second it falls in, as std::time does.
    return static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(wall_now().time_since_epoch()).count());
}

void set_wall_clock_for_tests(std::optional<WallClock::time_point> fixed) {
    g_fixed = fixed ? fixed->time_since_epoch().count() : kSystemTime;
}
