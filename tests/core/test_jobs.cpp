// The job machinery: start order, intervals from the end of a run, the scan guard, shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/jobs.h"
#include "core/platform.h"
#include "core/run_control.h"
#include "support/fixed_clock.h"
#include "support/test_support.h"

using namespace std::chrono_literals;

namespace {

// HH:MM:SS of the local wall clock at `t`, worked out from the offset to UTC alone.
std::string local_hms(std::time_t t) {
    const long long s = ((t + local_utc_offset(t)) % 86400 + 86400) % 86400;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return buf;
}

class JobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_shutdown_for_tests();
        start_mode = 1;
        bridge = std::make_shared<RecordingBridge>();
        set_gui_bridge(bridge);
    }
    void TearDown() override {
        request_shutdown();
        set_gui_bridge(nullptr);
        set_job_bodies({});
    }
    std::shared_ptr<RecordingBridge> bridge;
};

TEST_F(JobsTest, FirstRunsKeepTheirOrderThenRunOnTheirOwnPace) {
    std::mutex m;
    std::vector<std::string> order;
    auto log = [&](const char* s) {
        std::lock_guard lock(m);
        order.push_back(s);
    };
    JobScheduler js;
    js.add("a", [&] {
        log("a");
        std::this_thread::sleep_for(30ms);
        return 10000ms;
    });
    js.add("b", [&] {
        log("b");
        return 10000ms;
    });
    js.add("c", [&] {
        log("c");
        return 20ms;
    });
    js.start();
    js.start();  // a second start does nothing
    std::this_thread::sleep_for(200ms);
    request_shutdown();
    ASSERT_TRUE(js.join_for(1000ms));
    std::lock_guard lock(m);
    ASSERT_GE(order.size(), 5u);
    EXPECT_EQ(order[0], "a");
    EXPECT_EQ(order[1], "b");
    EXPECT_EQ(order[2], "c");
    EXPECT_EQ(std::count(order.begin(), order.end(), "a"), 1);
    EXPECT_EQ(std::count(order.begin(), order.end(), "b"), 1);
}

// When each run of a job began, noted by the job's thread.
class RunStarts {
public:
    void note() {
        std::lock_guard lock(m_);
        starts_.push_back(std::chrono::steady_clock::now());
    }
    // The time from each start to the next.
    std::vector<std::chrono::milliseconds> gaps() const {
        std::lock_guard lock(m_);
        std::vector<std::chrono::milliseconds> out;
        for (size_t i = 1; i < starts_.size(); ++i)
            out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(starts_[i] - starts_[i - 1]));
        return out;
    }

private:
    mutable std::mutex m_;
    std::vector<std::chrono::steady_clock::time_point> starts_;
};

// Lets the jobs run for `d`, then shuts them down.
void run_for(JobScheduler& js, std::chrono::milliseconds d) {
    js.start();
    std::this_thread::sleep_for(d);
    request_shutdown();
    ASSERT_TRUE(js.join_for(1000ms));
}

// A run that takes 150 ms and asks for 100 ms: the next run starts 250 ms after the
// previous one started, not 100 ms.
TEST_F(JobsTest, IntervalsCountFromTheEndOfARun) {
    RunStarts runs;
    JobScheduler js;
    js.add("slow", [&] {
        runs.note();
        std::this_thread::sleep_for(150ms);
        return 100ms;
    });
    run_for(js, 900ms);
    const auto gaps = runs.gaps();
    ASSERT_GE(gaps.size(), 1u);
    ASSERT_LE(gaps.size(), 3u);  // 900 ms hold four 250 ms cycles at most; 100 ms cycles would give nine
    for (const auto gap : gaps) {
        EXPECT_GE(gap, 250ms);
        EXPECT_LT(gap, 450ms);
    }
}

// The market refresh comes back 1 s after the end of its run. The scan job and the
// sweep have no body here and keep to their own timers.
TEST_F(JobsTest, MarketRefreshRunsAgainOneSecondAfterItsRunEnded) {
    RunStarts runs;
    set_job_bodies({[&] {
                        runs.note();
                        std::this_thread::sleep_for(200ms);
                    },
                    nullptr, nullptr});
    JobScheduler js;
    add_standard_jobs(js);
    run_for(js, 1900ms);
    const auto gaps = runs.gaps();
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_GE(gaps[0], 1200ms);
    EXPECT_LT(gaps[0], 1500ms);
}

TEST_F(JobsTest, ShutdownWakesWaitsAndNoRunFollows) {
    std::atomic<int> runs{0};
    JobScheduler js;
    js.add("slow", [&] {
        ++runs;
        return 60000ms;
    });
    js.start();
    std::this_thread::sleep_for(50ms);
    const auto t0 = std::chrono::steady_clock::now();
    request_shutdown();
    ASSERT_TRUE(js.join_for(1000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(start_mode.load(), 0);
}

TEST_F(JobsTest, ScanGuardReportsAFailureWithThreeItemsAndTwoStandardOutputLines) {
    set_job_bodies({nullptr, [] { throw std::runtime_error("relay unreachable"); }, nullptr});
    FixedWallClock clock(kFixedTime);
    testing::internal::CaptureStdout();
    const auto delay = auto_restart_handler();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(delay, 7000ms);
    const auto items = bridge->console();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], "*********************\n");
    EXPECT_EQ(items[1], "relay unreachable");
    EXPECT_EQ(items[2], "Restarting at " + local_hms(kFixedTime) + "!");
    EXPECT_EQ(out, "*********************\nError was=relay unreachable\n" + items[2] + "\n");
}

// A tick whose run passes is quiet and comes back 7 s later as well.
TEST_F(JobsTest, ScanTickWithoutFailureSaysNothingAndWaitsSevenSeconds) {
    int runs = 0;
    set_job_bodies({nullptr, [&] { ++runs; }, nullptr});
    testing::internal::CaptureStdout();
    const auto delay = auto_restart_handler();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(delay, 7000ms);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(bridge->console().empty());
}

TEST_F(JobsTest, ConsoleItemsBeforeABridgeAreKeptInOrder) {
    set_gui_bridge(nullptr);
    print_console("one");
    print_console("two");
    auto later = std::make_shared<RecordingBridge>();
    set_gui_bridge(later);
    print_console("three");
    EXPECT_EQ(later->console(), (std::vector<std::string>{"one", "two", "three"}));
}

}  // namespace
