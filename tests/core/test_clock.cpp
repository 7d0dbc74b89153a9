// The program's wall clock: the system's time until a test fixes it, then exactly the
// fixed time on every thread.
#include <gtest/gtest.h>

#include <thread>

#include "core/clock.h"
#include "support/fixed_clock.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Brackets each reading between two system readings, so no exact time is needed. The second pass
// shows that destroying the fixed clock restores the system's time.
TEST(WallClock, FollowsTheSystemUntilFixedAndAfterwards) {
    for (int pass = 0; pass < 2; ++pass) {
        const auto before = WallClock::now();
        const auto now = wall_now();
        const std::time_t whole = wall_time();
        const auto after = WallClock::now();
        EXPECT_LE(before, now);
        EXPECT_LE(now, after);
        // wall_time() has whole seconds only, so the bounds are cut to seconds too; otherwise it
        // could fall below `before`.
        EXPECT_LE(WallClock::to_time_t(before), whole);
        EXPECT_LE(whole, WallClock::to_time_t(after));
        FixedWallClock fixed(kFixedTime);  // gone again before the second pass
        EXPECT_EQ(wall_time(), kFixedTime);
    }
}

// Flooring shows before 1970: -500 ms must give -1, where truncation toward zero would give 0.
TEST(WallClock, AFixedTimeIsAnsweredExactlyAndInWholeSecondsFloored) {
    const struct {
        WallClock::duration since_1970;
        std::time_t whole;
    } cases[] = {
        {seconds(0), 0},
        {seconds(kFixedTime), kFixedTime},
        {seconds(kFixedTime) + milliseconds(999), kFixedTime},
        {seconds(kFixedTime) - milliseconds(1), kFixedTime - 1},
        {-milliseconds(500), -1},
    };
    for (const auto& c : cases) {
        const WallClock::time_point t(c.since_1970);
        FixedWallClock fixed(t);
        EXPECT_EQ(wall_now(), t);
        EXPECT_EQ(wall_now(), t);  // it does not move on
        EXPECT_EQ(wall_time(), c.whole) << c.since_1970.count();
    }
}

// Each thread is joined before `seen` is read, so the plain variable needs no lock. The second
// thread shows that set() moves a clock already fixed.
TEST(WallClock, EveryThreadReadsTheFixedTime) {
    FixedWallClock fixed(kFixedTime);
    std::time_t seen = 0;
    std::thread([&] { seen = wall_time(); }).join();
    EXPECT_EQ(seen, kFixedTime);
    fixed.set(kFixedTime + 60);
    std::thread([&] { seen = wall_time(); }).join();
    EXPECT_EQ(seen, kFixedTime + 60);
}

}  // namespace
