#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "notify/report_file.h"
#include "support/test_support.h"

namespace {

const std::string kHyphens(58, '-');

TEST(ReportFile, FirstAppendCreatesTheFileAndLaterOnesAppendWithoutTrailingBreak) {
    TempWorkdir wd;
    append_report("07:05:09.500000", "Report for ETHUSDT\nline two");
    EXPECT_EQ(read_file(kReportFile), "\n" + kHyphens + "\nAt 07:05:09 PC time:\nReport for ETHUSDT\nline two");
    append_report("23:59:59", " ");
    EXPECT_EQ(read_file(kReportFile), "\n" + kHyphens + "\nAt 07:05:09 PC time:\nReport for ETHUSDT\nline two\n" +
                                          kHyphens + "\nAt 23:59:59 PC time:\n ");
}

TEST(ReportFile, OneArgumentFormStampsTheLocalTimeOfDay) {
    TempWorkdir wd;
    append_report("text");
    const std::string file = read_file(kReportFile);
    ASSERT_EQ(file.size(), 1 + 58 + 1 + std::string("At HH:MM:SS PC time:").size() + 1 + 4);
    EXPECT_EQ(file.substr(60, 3), "At ");
    EXPECT_EQ(file[65], ':');
    EXPECT_EQ(file[68], ':');
}

TEST(ReportFile, AnUnwritableFileThrows) {
    TempWorkdir wd;
    std::filesystem::create_directory(kReportFile);  // a folder in the file's place cannot be opened for writing
    EXPECT_THROW(append_report("12:00:00", "x"), std::runtime_error);
}

// A write that stops part-way (here: the file-size limit) must not leave half an entry.
TEST(ReportFile, AFailedWriteLeavesNoPartialEntry) {
    TempWorkdir wd;
    append_report("12:00:00", "first");
    const std::string before = read_file(kReportFile);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = before.size() + 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THROW(append_report("12:00:01", std::string(1000, 'x')), std::runtime_error);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(read_file(kReportFile), before);
}

TEST(ReportFile, EntriesOfTwoThreadsNeverInterleave) {
    TempWorkdir wd;
    const int per_thread = 40;
    auto writer = [&](char c) {
        for (int i = 0; i < per_thread; ++i) append_report("01:02:03", std::string(20000, c));
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    const std::string file = read_file(kReportFile);
    const std::string head = "\n" + kHyphens + "\nAt 01:02:03 PC time:\n";
    size_t entries = 0;
    for (size_t pos = 0; pos < file.size(); pos += head.size() + 20000, ++entries) {
        ASSERT_EQ(file.compare(pos, head.size(), head), 0) << "entry " << entries;
        const std::string body = file.substr(pos + head.size(), 20000);
        ASSERT_EQ(body, std::string(20000, body[0])) << "entry " << entries;
    }
    EXPECT_EQ(entries, 2u * per_thread);
}

}  // namespace
