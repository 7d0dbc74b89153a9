// The job machinery: start order, intervals from the end of a run, the scan guard, shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "core/jobs.h"
#include "core/run_control.h"
#include "support/test_support.h"

using namespace std::chrono_literals;

namespace {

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

TEST_F(JobsTest, ScanGuardReportsAFailureWithThreeItems) {
    set_job_bodies({nullptr, [] { throw std::runtime_error("relay unreachable"); }, nullptr});
    EXPECT_EQ(auto_restart_handler(), kScanInterval);
    const auto items = bridge->console();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], "*********************\n");
    EXPECT_EQ(items[1], "relay unreachable");
    EXPECT_EQ(items[2].rfind("Restarting at ", 0), 0u);
    EXPECT_EQ(items[2].size(), std::string("Restarting at 12:34:56!").size());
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
