// The report file where the system can cut a write short.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "notify/report_file.h"
#include "support/test_support.h"

namespace {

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

}  // namespace
