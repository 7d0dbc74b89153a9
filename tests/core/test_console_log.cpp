// Console.log: every console item with its date and time, rotated at its size limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "core/console_log.h"
#include "core/gui_bridge.h"
#include "core/jobs.h"
#include "support/fixed_clock.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

class ConsoleLogTest : public ::testing::Test {
protected:
    void SetUp() override { set_gui_bridge(bridge); }
    void TearDown() override {
        stop_console_log();
        set_gui_bridge(nullptr);
    }
    TempWorkdir wd;
    std::shared_ptr<RecordingBridge> bridge = std::make_shared<RecordingBridge>();
};

TEST_F(ConsoleLogTest, EveryItemGoesToTheFileWithItsDateAndTime) {
    FixedWallClock clock(kFixedTime);
    print_console("before the log starts");
    start_console_log();
    print_console("*********************\nBot starts at: 10:00:00\n*********************");
    clock.set(kFixedTime + 86400 + 3661);  // a day, an hour, a minute and a second later
    print_console("Message is:  \n two lines");
    const std::string log = read_file(kConsoleLogFile);
    const std::string a = "*********************\nBot starts at: 10:00:00\n*********************\n";
    const std::string b = "Message is:  \n two lines\n";
    const std::string stamp_a = local_time_text("%Y-%m-%d %H:%M:%S ", kFixedTime);
    const std::string stamp_b = local_time_text("%Y-%m-%d %H:%M:%S ", kFixedTime + 86400 + 3661);
    ASSERT_EQ(stamp_a.size(), 20u);
    EXPECT_TRUE(std::regex_match(stamp_a, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )"))) << stamp_a;
    EXPECT_EQ(log, stamp_a + a + stamp_b + b);
    EXPECT_EQ(bridge->console().size(), 3u);  // the window gets every item as before
}

// Rotation at the limit: Console.log.1 .. .3 hold the older text, the oldest is
// dropped, and no file grows past the limit.
TEST_F(ConsoleLogTest, RotatesAtItsLimitAndKeepsThreeOlderFiles) {
    start_console_log(1000);
    const std::string item(79, 'x');  // 100 bytes with its stamp and line break
    for (int i = 0; i < 100; ++i) print_console(item);
    for (const char* name : {"Console.log", "Console.log.1", "Console.log.2", "Console.log.3"}) {
        ASSERT_TRUE(fs::exists(name)) << name;
        EXPECT_EQ(fs::file_size(name), 1000u) << name;
    }
    EXPECT_FALSE(fs::exists("Console.log.4"));
    print_console("newest");
    EXPECT_EQ(fs::file_size("Console.log"), 27u);
    EXPECT_EQ(fs::file_size("Console.log.1"), 1000u);
}

// A log that cannot be written costs one console line per streak, and the items go on.
TEST_F(ConsoleLogTest, AFileThatCannotBeWrittenIsSaidOncePerStreak) {
    fs::create_directory(kConsoleLogFile);  // in the way of the file
    start_console_log();
    print_console("one");
    print_console("two");
    const auto items = bridge->console();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], "one");
    EXPECT_NE(items[1].find("Console.log cannot be written"), std::string::npos) << items[1];
    EXPECT_EQ(items[2], "two");
    fs::remove(kConsoleLogFile);
    print_console("three");
    EXPECT_EQ(bridge->console().back(), "Console.log is written again.");
    EXPECT_NE(read_file(kConsoleLogFile).find("three\n"), std::string::npos);
}

}  // namespace
