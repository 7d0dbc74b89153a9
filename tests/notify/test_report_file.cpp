#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/platform.h"
#include "notify/report_file.h"
#include "support/test_support.h"

namespace {

const std::string kHyphens(58, '-');
// Every line break of an entry, the report text's own included, is the system's own
// ("\r\n" on Windows), so that the file reads well in the user's editor.
const std::string nl = platform_line_break();

TEST(ReportFile, FirstAppendCreatesTheFileAndLaterOnesAppendWithoutTrailingBreak) {
    TempWorkdir wd;
    append_report("07:05:09.500000", "Report for ETHUSDT\nline two");
    const std::string first = nl + kHyphens + nl + "At 07:05:09 PC time:" + nl + "Report for ETHUSDT" + nl + "line two";
    EXPECT_EQ(read_file(kReportFile), first);
    append_report("23:59:59", " \r\nx");  // a break already in the Windows form stays as it is
    const std::string second = nl + kHyphens + nl + "At 23:59:59 PC time:" + nl + " \r\nx";
    EXPECT_EQ(read_file(kReportFile), first + second);
    EXPECT_FALSE(std::filesystem::exists(kReportPendingFile));
}

// A process killed halfway through an append leaves the pending marker; the next
// start cuts what the kill left of the entry, and only that.
TEST(ReportFile, AnEntryCutShortByAStopIsRemovedAtTheNextStart) {
    const std::string first = report_entry("12:00:00", "first report");
    const std::string second = report_entry("12:00:07", "second report, longer than the first");
    struct Case {
        const char* what;
        std::string marker;  // the pending marker the stop left, if any
        std::string file;    // Report.txt as the stop left it
        bool cut;            // whether the repair cuts
        std::string file_after;
    };
    const std::string pending = std::to_string(first.size()) + " " + std::to_string(second.size());
    const Case cases[] = {
        {"killed halfway", pending, first + second.substr(0, 20), true, first},
        {"killed before a byte was written", pending, first, false, first},
        {"killed after the entry, before the marker went", pending, first + second, false, first + second},
        {"the user emptied the file since", pending, "", false, ""},
        {"a marker that is not ours", "garbage", first + second.substr(0, 20), false, first + second.substr(0, 20)},
        {"no marker", "", first + second.substr(0, 20), false, first + second.substr(0, 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkdir wd;
        write_file(kReportFile, c.file);
        if (!c.marker.empty()) write_file(kReportPendingFile, c.marker);
        EXPECT_EQ(repair_report_file(), c.cut);
        EXPECT_EQ(read_file(kReportFile), c.file_after);
        EXPECT_FALSE(std::filesystem::exists(kReportPendingFile));
    }
}

TEST(ReportFile, OneArgumentFormStampsTheLocalTimeOfDay) {
    TempWorkdir wd;
    append_report("text");
    const std::string file = read_file(kReportFile);
    const size_t at = 2 * nl.size() + 58;
    ASSERT_EQ(file.size(), at + std::string("At HH:MM:SS PC time:").size() + nl.size() + 4);
    EXPECT_EQ(file.substr(at, 3), "At ");
    EXPECT_EQ(file[at + 5], ':');
    EXPECT_EQ(file[at + 8], ':');
}

TEST(ReportFile, AnUnwritableFileThrows) {
    TempWorkdir wd;
    std::filesystem::create_directory(kReportFile);  // a folder in the file's place cannot be opened for writing
    EXPECT_THROW(append_report("12:00:00", "x"), std::runtime_error);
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
    const std::string head = nl + kHyphens + nl + "At 01:02:03 PC time:" + nl;
    size_t entries = 0;
    for (size_t pos = 0; pos < file.size(); pos += head.size() + 20000, ++entries) {
        ASSERT_EQ(file.compare(pos, head.size(), head), 0) << "entry " << entries;
        const std::string body = file.substr(pos + head.size(), 20000);
        ASSERT_EQ(body, std::string(20000, body[0])) << "entry " << entries;
    }
    EXPECT_EQ(entries, 2u * per_thread);
}

}  // namespace
