// The report file where the system can cut a write short.
#include <gtest/gtest.h>

#include <filesystem>

#include "notify/report_file.h"
#include "support/file_size_limit.h"
#include "support/test_support.h"

namespace {

// A write that stops part-way (here: the file-size limit) must not leave half an entry.
TEST(ReportFile, AFailedWriteLeavesNoPartialEntry) {
    TempWorkdir wd;
    append_report("12:00:00", "first");
    const std::string before = read_file(kReportFile);
    {
        FileSizeLimit full(before.size() + 10);
        ASSERT_TRUE(full.ok());
        EXPECT_THROW(append_report("12:00:01", std::string(1000, 'x')), std::runtime_error);
    }
    EXPECT_EQ(read_file(kReportFile), before);
    // Nothing for the next start to cut either.
    EXPECT_FALSE(repair_report_file());
    EXPECT_EQ(read_file(kReportFile), before);
    EXPECT_FALSE(std::filesystem::exists(kReportPendingFile));
}

}  // namespace
