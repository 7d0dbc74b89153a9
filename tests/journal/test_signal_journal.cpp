// The background writer: entries queued by the jobs reach the file in order, and a
// file that cannot be written costs one console line per run of failures, never an entry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <thread>

#include "journal/signal_journal.h"
#include "journal_testing.h"
#include "support/fixed_clock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::chrono::seconds kWait{10};

class SignalJournal : public ::testing::Test {
protected:
    void SetUp() override {
        set_gui_bridge(bridge);
        start_signal_journal();
    }
    void TearDown() override {
        stop_signal_journal();
        set_gui_bridge(nullptr);
    }

    // The console lines that mention the journal file.
    std::vector<std::string> journal_lines() const {
        std::vector<std::string> out;
        for (const auto& line : bridge->console())
            if (line.find(kJournalFile) != std::string::npos || line.find("signal journal") != std::string::npos)
                out.push_back(line);
        return out;
    }
    // The pairs stored, in the order of their ids.
    static json stored_pairs() {
        json pairs = json::array();
        for (const auto& row : python_rows("SELECT pair FROM signals ORDER BY id")) pairs.push_back(row[0]);
        return pairs;
    }

    TempWorkdir wd;
    std::shared_ptr<RecordingBridge> bridge = std::make_shared<RecordingBridge>();
};

TEST_F(SignalJournal, QueuedEntriesReachTheFileInOrderAndStopWritesTheRest) {
    for (int i = 0; i < 40; ++i) journal_signal(scan_entry("P" + std::to_string(i), i));
    ASSERT_TRUE(flush_signal_journal(kWait));
    EXPECT_EQ(signal_journal_backlog(), 0u);
    // Queued just before shutdown: stop still writes them.
    for (int i = 40; i < 300; ++i)
        journal_signal(i % 2 ? pattern_entry("P" + std::to_string(i), i)
                             : scan_entry("P" + std::to_string(i), i, "strategy"));
    EXPECT_TRUE(stop_signal_journal(kWait));
    json want = json::array();
    for (int i = 0; i < 300; ++i) want.push_back("P" + std::to_string(i));
    EXPECT_EQ(stored_pairs(), want);
    EXPECT_TRUE(journal_lines().empty());
    // Not started: nothing is kept, nothing is written.
    journal_signal(scan_entry("LATE", 1));
    EXPECT_EQ(signal_journal_backlog(), 0u);
    EXPECT_EQ(python_rows("SELECT count(*) FROM signals"), json::parse("[[300]]"));
}

// Another program holding the journal in an open exclusive transaction (COMMIT frees it).
sqlite3* hold_journal() {
    sqlite3* other = nullptr;
    if (sqlite3_open(kJournalFile, &other) != SQLITE_OK ||
        sqlite3_exec(other, "BEGIN EXCLUSIVE; INSERT INTO meta VALUES ('held', 'yes')", nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
        sqlite3_close(other);
        return nullptr;
    }
    return other;
}

// Another bot holds the file past the busy wait: one line, the entries wait and go out
// with the next entry once the file is free.
TEST_F(SignalJournal, ALockedFileCostsOneLineAndNoEntry) {
    journal_signal(scan_entry("A", 1));
    ASSERT_TRUE(flush_signal_journal(kWait));
    sqlite3* other = hold_journal();
    ASSERT_NE(other, nullptr);
    for (const char* pair : {"B", "C"}) {
        journal_signal(scan_entry(pair, 2));
        EXPECT_FALSE(flush_signal_journal(kWait));
    }
    EXPECT_EQ(signal_journal_backlog(), 2u);
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    journal_signal(scan_entry("D", 3));
    ASSERT_TRUE(flush_signal_journal(kWait));
    const auto lines = journal_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "Signals.sqlite: database is locked; the signal journal keeps its entries in memory until it can be "
              "written.");
    ASSERT_TRUE(stop_signal_journal());
    EXPECT_EQ(stored_pairs(), json::parse(R"(["A", "B", "C", "D"])"));
    EXPECT_EQ(python_integrity(), "ok");
}

// A long run of failures keeps the newest kJournalQueueLimit entries, and says once
// that older ones are given up.
TEST_F(SignalJournal, TheBacklogIsBoundedAndKeepsTheNewest) {
    journal_signal(scan_entry("first", 0));
    ASSERT_TRUE(flush_signal_journal(kWait));
    sqlite3* other = hold_journal();
    ASSERT_NE(other, nullptr);
    for (size_t i = 0; i < kJournalQueueLimit + 5; ++i) journal_signal(scan_entry(std::to_string(i), 1));
    EXPECT_FALSE(flush_signal_journal(kWait));
    EXPECT_EQ(signal_journal_backlog(), kJournalQueueLimit);
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    journal_signal(scan_entry("last", 2));
    ASSERT_TRUE(flush_signal_journal(kWait));
    ASSERT_TRUE(stop_signal_journal());
    const auto lines = journal_lines();
    EXPECT_THAT(lines, ::testing::UnorderedElementsAre(
                           "Signals.sqlite: database is locked; the signal journal keeps its entries in memory until "
                           "it can be written.",
                           "The signal journal holds 10000 unwritten entries; the oldest are given up."));
    EXPECT_EQ(python_rows("SELECT count(*) FROM signals"), json::parse("[[10001]]"));
    EXPECT_EQ(python_rows("SELECT pair FROM signals WHERE id IN (1, 2, 10001) ORDER BY id"),
              json::parse(R"([["first"], ["6"], ["last"]])"));
}

// While it lives, the read-only journal file refuses writes also where its permissions
// alone would not: the superuser of a POSIX system works under another user id
// meanwhile (in a folder that user may enter); under Wine run by the superuser, the file
// is also held open by a handle that lets others read it only.
#ifndef _WIN32
class WritesRefused {
public:
    WritesRefused() {
        if (::geteuid() != 0) return;
        fs::permissions(".", fs::perms::all, fs::perm_options::replace);
        active_ = ::seteuid(65534) == 0;
    }
    ~WritesRefused() {
        if (active_ && ::seteuid(0) != 0) std::abort();
    }
    WritesRefused(const WritesRefused&) = delete;
    WritesRefused& operator=(const WritesRefused&) = delete;

private:
    bool active_ = false;
};
#else
class WritesRefused {
public:
    WritesRefused()
        : handle_(CreateFileW(L"Signals.sqlite", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~WritesRefused() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    WritesRefused(const WritesRefused&) = delete;
    WritesRefused& operator=(const WritesRefused&) = delete;

private:
    HANDLE handle_;
};
#endif

TEST_F(SignalJournal, AReadOnlyFileCostsOneLineAndNoEntry) {
    journal_signal(scan_entry("A", 1));
    ASSERT_TRUE(flush_signal_journal(kWait));
    fs::permissions(kJournalFile, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
    {
        WritesRefused refused;
        for (const char* pair : {"B", "C"}) {
            journal_signal(scan_entry(pair, 2));
            EXPECT_FALSE(flush_signal_journal(kWait));
        }
    }
    EXPECT_EQ(read_file(kJournalFile).substr(0, 16), std::string("SQLite format 3\0", 16));
    fs::permissions(kJournalFile, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    journal_signal(scan_entry("D", 3));
    ASSERT_TRUE(flush_signal_journal(kWait));
    const auto lines = journal_lines();
    ASSERT_EQ(lines.size(), 1u) << json(lines).dump();
    EXPECT_EQ(lines[0].find("Signals.sqlite: "), 0u) << lines[0];
    ASSERT_TRUE(stop_signal_journal());
    EXPECT_EQ(stored_pairs(), json::parse(R"(["A", "B", "C", "D"])"));
    EXPECT_EQ(python_integrity(), "ok");
}

TEST_F(SignalJournal, AFileRemovedWhileRunningIsStartedAnew) {
    journal_signal(scan_entry("A", 1));
    ASSERT_TRUE(flush_signal_journal(kWait));
    ASSERT_TRUE(fs::remove(kJournalFile));
    for (const char* pair : {"B", "C"}) {
        journal_signal(scan_entry(pair, 2));
        ASSERT_TRUE(flush_signal_journal(kWait));
    }
    const auto lines = journal_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Signals.sqlite was removed while the bot ran; a new one is started.");
    ASSERT_TRUE(stop_signal_journal());
    EXPECT_EQ(stored_pairs(), json::parse(R"(["B", "C"])"));
}

// A write refused while another program holds the file is tried again on its own:
// the entries reach the file without another report coming.
TEST_F(SignalJournal, QueuedEntriesAreRetriedWithoutANewReport) {
    journal_signal(scan_entry("A", 1));
    ASSERT_TRUE(flush_signal_journal(kWait));
    sqlite3* other = hold_journal();
    ASSERT_NE(other, nullptr);
    journal_signal(scan_entry("B", 2));
    EXPECT_FALSE(flush_signal_journal(kWait));
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    // No flush and no new entry from here on: only the writer's own retry can store B.
    const auto until = std::chrono::steady_clock::now() + kJournalRetryInterval + kWait;
    while (signal_journal_backlog() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(signal_journal_backlog(), 0u);
    EXPECT_EQ(stored_pairs(), json::parse(R"(["A", "B"])"));
}

// [journal] keep_days: the writer deletes older signals when it is told the number of
// days, to the second, and leaves the newer ones (a row of a clock ahead among them) alone.
TEST_F(SignalJournal, SignalsOlderThanTheDaysKeptAreDeleted) {
    FixedWallClock clock(kFixedTime);
    const std::int64_t now = kFixedTime;
    constexpr std::int64_t kDay = 24 * 3600;
    for (const auto& [pair, t] : std::vector<std::pair<std::string, std::int64_t>>{{"YEAR", now - 365 * kDay},
                                                                                   {"OLD", now - 30 * kDay - 1},
                                                                                   {"KEPT", now - 30 * kDay},
                                                                                   {"NOW", now},
                                                                                   {"AHEAD", now + 400 * kDay}})
        journal_signal(scan_entry(pair, t));
    ASSERT_TRUE(flush_signal_journal(kWait));
    const std::uint64_t changes = signal_journal_changes();
    keep_signal_journal_days(30);
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (signal_journal_changes() == changes && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(stored_pairs(), json::parse(R"(["KEPT", "NOW", "AHEAD"])"));
    journal_signal(scan_entry("LATER", now));
    ASSERT_TRUE(stop_signal_journal());
    EXPECT_EQ(stored_pairs(), json::parse(R"(["KEPT", "NOW", "AHEAD", "LATER"])"));
}

// A journal that still opens but is damaged inside is set aside under a name of its
// own (an earlier damaged copy is kept), with one line, and a new journal takes the
// entries: whether the damage is found by the check at start or by a write that fails.
struct Damage {
    const char* name;
    bool at_start;       // damaged before the writer starts, else while it runs
    bool earlier_copy;   // a damaged copy of an earlier start is there already
    bool index_garbage;  // the index's page overwritten, else an index that misses rows
};

// The first page of the time index, as SQLite numbers pages from 1.
std::size_t index_page_offset() {
    const auto root = python_rows("SELECT rootpage FROM sqlite_master WHERE name = 'signals_time'")[0][0].get<int>();
    const auto size = python_rows("PRAGMA page_size")[0][0].get<int>();
    return static_cast<std::size_t>(root - 1) * static_cast<std::size_t>(size);
}

void damage_journal(bool index_garbage) {
    const int page = python_rows("PRAGMA page_size")[0][0].get<int>();
    const std::size_t at = index_page_offset();
    std::string bytes = read_file(kJournalFile);
    if (index_garbage) {
        bytes.replace(at, static_cast<std::size_t>(page), static_cast<std::size_t>(page), '\xff');
    } else {
        // The index as it was before the last two rows: the table holds rows the index lacks.
        const std::string before = bytes;
        python_rows(
            "INSERT INTO signals SELECT NULL, time_utc + 1, local_time, pair, time_frame, mode, kind, channel, "
            "delivered, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, r13, r14, r15, r16, strategy_signal, "
            "close, pattern, resemblance FROM signals ORDER BY id DESC LIMIT 2");
        bytes = read_file(kJournalFile);
        bytes.replace(at, static_cast<std::size_t>(page), before.substr(at, static_cast<std::size_t>(page)));
    }
    write_file(kJournalFile, bytes);
    // Python's sqlite3 agrees that the file is damaged (for the garbage page, by failing).
    EXPECT_EQ(run_python("import sqlite3\n"
                         "try:\n"
                         "    r = sqlite3.connect('Signals.sqlite').execute('PRAGMA integrity_check').fetchone()[0]\n"
                         "except sqlite3.DatabaseError as e:\n"
                         "    r = str(e)\n"
                         "print('whole' if r == 'ok' else 'damaged')\n"),
              "damaged\n");
}

void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}

class DamagedJournal : public SignalJournal, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedJournal, IsSetAsideAndANewJournalStarts) {
    const Damage& d = GetParam();
    if (d.at_start) {
        ASSERT_TRUE(stop_signal_journal());
        Journal j;
        j.open(kJournalFile);
        j.append_all({scan_entry("OLD1", 1), scan_entry("OLD2", 2), scan_entry("OLD3", 3)});
    } else {
        for (const char* pair : {"OLD1", "OLD2", "OLD3"}) journal_signal(scan_entry(pair, 1));
        ASSERT_TRUE(flush_signal_journal(kWait));
    }
    const std::string earlier = std::string(kJournalFile) + kJournalDamagedSuffix;
    if (d.earlier_copy) write_file(earlier, "an earlier damaged journal");
    damage_journal(d.index_garbage);
    const std::string damaged_bytes = read_file(kJournalFile);
    if (d.at_start) start_signal_journal();
    journal_signal(scan_entry("NEW", 4));
    ASSERT_TRUE(flush_signal_journal(kWait));
    ASSERT_TRUE(stop_signal_journal());

    EXPECT_EQ(stored_pairs(), json::parse(R"(["NEW"])"));
    EXPECT_EQ(python_integrity(), "ok");
    const std::string kept = d.earlier_copy ? earlier + ".2" : earlier;
    ASSERT_TRUE(fs::exists(kept)) << kept;
    EXPECT_TRUE(read_file(kept) == damaged_bytes);
    if (d.earlier_copy) {
        EXPECT_EQ(read_file(earlier), "an earlier damaged journal");
    }
    const auto lines = journal_lines();
    ASSERT_EQ(lines.size(), 1u) << json(lines).dump();
    EXPECT_EQ(lines[0].find("Signals.sqlite is damaged"), 0u) << lines[0];
    EXPECT_NE(lines[0].find("kept as " + kept + " and a new journal is started"), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedJournal,
                         ::testing::Values(Damage{"IndexGarbageAtStart", true, false, true},
                                           Damage{"IndexMissingRowsAtStart", true, true, false},
                                           Damage{"IndexGarbageWhileRunning", false, false, true},
                                           Damage{"IndexGarbageWhileRunningBesideAnEarlierCopy", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
