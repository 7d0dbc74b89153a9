// The journal database against Python's sqlite3 and csv modules as independent readers
// and writers.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "journal/journal.h"
#include "journal_testing.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// These tests write Signals.sqlite through Journal and read it back through Journal itself,
// through a separate Python process or as raw bytes, so that an error shared by Journal's writing
// and reading would still show. The fixture gives them a working directory and a bridge that
// records console lines. Where Python or a byte comparison follows, the Journal has been closed or
// has left its scope first.
class JournalDb : public ::testing::Test {
protected:
    void SetUp() override { set_gui_bridge(bridge); }
    // The bridge is set for the whole process, so it is taken back here and does not stay in place
    // for the next test.
    void TearDown() override { set_gui_bridge(nullptr); }

    TempWorkdir wd;
    std::shared_ptr<RecordingBridge> bridge = std::make_shared<RecordingBridge>();
};

TEST_F(JournalDb, EveryColumnRoundTripsThroughPython) {
    // Non-ASCII letter, comma, quotes and newline in one name. A hex escape takes in every hex
    // digit after it; the T ends \x84 here, where a letter from A to F would be swallowed.
    JournalEntry quoted = scan_entry("\xc3\x84TH,\"USDT\"\n", 1'700'000'000, "strategy");
    quoted.channel = "none";
    quoted.delivered = false;
    const std::vector<JournalEntry> entries = {scan_entry("ETHUSDT", 1'700'000'100), quoted,
                                               pattern_entry("BTCUSDT", 1'700'000'200)};
    {
        Journal j;
        j.open(kJournalFile);
        EXPECT_EQ(j.append(entries[0]), 1);
        j.append_all({entries[1], entries[2]});
        // The second entry is 100 seconds older than the first, so equality by position also shows
        // that rows come back in the order stored, not by time.
        std::vector<JournalEntry> back = j.recent(0);
        ASSERT_EQ(back.size(), 3u);
        for (size_t i = 0; i < back.size(); ++i) {
            EXPECT_EQ(back[i].id, static_cast<std::int64_t>(i + 1));
            // The journal assigns the ids, so they are checked separately and cleared before whole
            // entries are compared.
            back[i].id = 0;
            EXPECT_EQ(back[i], entries[i]) << i;
        }
    }
    EXPECT_EQ(python_rows("PRAGMA user_version"), json::parse("[[1]]"));
    // WAL mode is recorded in the database file, so a new connection from another program sees it
    // too.
    EXPECT_EQ(python_rows("PRAGMA journal_mode"), json::parse(R"([["wal"]])"));
    json columns = json::array();
    for (const auto& c : python_rows("SELECT name FROM pragma_table_info('signals') ORDER BY cid"))
        columns.push_back(c[0]);
    EXPECT_EQ(columns, json(journal_columns()));
    // The 18 zeros are delivered, the 16 rules and strategy_signal; the close that was never set
    // is stored as NULL, not as 0.
    EXPECT_EQ(python_rows("SELECT * FROM signals WHERE id = 3"),
              json::parse(R"([[3, 1700000200, "23:59:59", "BTCUSDT", "1W", "chained", "pattern", "file", 0,
                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, null, "double_top", 0.875]])"));
    // scan_entry sets rule r to r % 3 - 1 from r = 0, so r1, r2, r3 are -1, 0, 1 and r16 (r = 15)
    // is -1 again.
    EXPECT_EQ(python_rows("SELECT pair, delivered, r1, r2, r3, r16, strategy_signal, close FROM signals WHERE id = 2"),
              json::parse(R"([["\u00c4TH,\"USDT\"\n", 0, -1, 0, 1, -1, -1, 65000.125]])"));

    // A row that Python adds is read back like one of ours.
    python_rows(
        "INSERT INTO signals (time_utc, local_time, pair, time_frame, mode, kind, channel, delivered, r1, r2, r3, r4, "
        "r5, r6, r7, r8, r9, r10, r11, r12, r13, r14, r15, r16, strategy_signal, close) VALUES (5, '00:00:05', "
        "'XRPUSDT', '1h', 'single', 'rules', 'relay', 1, 1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0, 0, 0.5) RETURNING id");
    Journal j;
    j.open(kJournalFile);
    const auto back = j.recent(0);
    ASSERT_EQ(back.size(), 4u);
    // Python's row has the earliest time, 5, yet comes last because it was stored last.
    EXPECT_EQ(back[3].pair, "XRPUSDT");
    EXPECT_EQ(back[3].channel, "relay");
    EXPECT_EQ(back[3].rules[0], 1);
    EXPECT_EQ(back[3].close, 0.5);
    EXPECT_EQ(back[3].pattern, std::nullopt);
    // Values the schema does not know are refused, not stored.
    JournalEntry wrong = scan_entry("ETHUSDT", 1);
    wrong.channel = "email";
    EXPECT_THROW(j.append(wrong), JournalError);
    // Three entries of ours and one of Python's; the refused one left no row.
    EXPECT_EQ(j.count(), 4);
}

TEST_F(JournalDb, CsvExportReadsBackWithPythonsCsvModule) {
    JournalEntry odd = pattern_entry("ETHUSDT", 1'700'000'000);
    odd.pattern = "flag, \"inv\"\r\nflag2";
    // The export derives this column from time_utc, so an empty stored text must not show up in
    // the file.
    odd.local_time = "";
    {
        Journal j;
        j.open(kJournalFile);
        j.append_all({scan_entry("ETHUSDT", 1'700'000'001), odd, scan_entry("BTCUSDT", 1'700'000'002, "strategy")});
        j.export_csv("signals.csv");
    }
    const std::string bytes = read_file("signals.csv");
    // The first CRLF ends the header; the one inside the odd pattern comes only in a later row.
    EXPECT_EQ(bytes.substr(0, bytes.find("\r\n")),
              "id,time_utc,local_time,pair,time_frame,mode,kind,channel,delivered,"
              "r1,r2,r3,r4,r5,r6,r7,r8,r9,r10,r11,r12,r13,r14,r15,r16,"
              "strategy_signal,close,pattern,resemblance");
    // Every field as the database holds it: NULL as the empty field, numbers as Python
    // writes them; local_time the moment in the local zone with its date and offset.
    const std::string check = run_python(R"(
import csv, datetime, sqlite3
with open('signals.csv', newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f, strict=True))
c = sqlite3.connect('Signals.sqlite')
cur = c.execute('SELECT * FROM signals ORDER BY id')
names = [d[0] for d in cur.description]
def local(t):
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).astimezone().isoformat()
want = [names] + [[local(r[1]) if i == 2 else '' if v is None else repr(v) if isinstance(v, float) else str(v)
                   for i, v in enumerate(r)] for r in cur]
print('same' if rows == want else 'differ: %r != %r' % (rows, want))
)");
    EXPECT_EQ(check, "same\n");
}

TEST_F(JournalDb, AFileThatIsNoDatabaseIsKeptAsideOnce) {
    // The text lacks the header that SQLite files start with, so it cannot be opened as a
    // database.
    const std::string garbage = "These are the user's notes, not a database.\n" + std::string(5000, 'x');
    write_file(kJournalFile, garbage);
    {
        Journal j;
        j.open(kJournalFile);
        j.append(scan_entry("ETHUSDT", 1));
    }
    const std::string damaged = std::string(kJournalFile) + kJournalDamagedSuffix;
    EXPECT_EQ(read_file(damaged), garbage);
    const auto console = bridge->console();
    ASSERT_EQ(console.size(), 1u);
    EXPECT_EQ(console[0].find("Signals.sqlite is no signal journal"), 0u) << console[0];
    EXPECT_NE(console[0].find("kept as Signals.sqlite.damaged"), std::string::npos) << console[0];
    // Once kept aside, the new journal opens quietly.
    Journal j;
    j.open(kJournalFile);
    EXPECT_EQ(j.count(), 1);
    j.close();
    // Still the single line of the first open: the second one found a valid journal and reported
    // nothing.
    EXPECT_EQ(bridge->console().size(), 1u);
    EXPECT_EQ(python_integrity(), "ok");
}

TEST_F(JournalDb, AJournalOfANewerProgramIsLeftAlone) {
    // Python creates the file with only a version number in it, higher than the 1 that Journal
    // writes.
    python_rows("PRAGMA user_version = 7");
    const std::string before = read_file(kJournalFile);
    Journal j;
    try {
        j.open(kJournalFile);
        FAIL() << "opened";
    } catch (const JournalError& e) {
        EXPECT_NE(std::string(e.what()).find("newer version"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(j.is_open());
    // The version has to be checked before anything is written: even switching to WAL would change
    // header bytes. The plain comparison also keeps a failure from printing the binary content.
    EXPECT_TRUE(read_file(kJournalFile) == before);
    EXPECT_FALSE(fs::exists(std::string(kJournalFile) + kJournalDamagedSuffix));
}

TEST_F(JournalDb, AClockThatGoesBackKeepsTheOrderOfStoring) {
    Journal j;
    j.open(kJournalFile);
    for (std::int64_t t : {1000, 2000, 1500, 900}) j.append(scan_entry("ETHUSDT", t));
    std::vector<std::int64_t> times, ids;
    for (const auto& e : j.recent(0)) times.push_back(e.time_utc), ids.push_back(e.id);
    EXPECT_EQ(times, (std::vector<std::int64_t>{1000, 2000, 1500, 900}));
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3, 4}));
    times.clear();
    // The bound is inclusive and applies to each entry's time: 1500 stays although it was stored
    // after 2000, while 1000 and 900 drop out.
    for (const auto& e : j.recent(1500)) times.push_back(e.time_utc);
    EXPECT_EQ(times, (std::vector<std::int64_t>{2000, 1500}));
}

// Two bots in one folder: both write, neither loses a row, the file stays whole. A
// writer that finds the file held past the busy wait fails cleanly and can go on later.
TEST_F(JournalDb, TwoWritersShareOneFile) {
    constexpr int kEach = 150;
    // Each thread opens its own Journal, hence its own connection. An exception leaving a thread
    // ends the whole program, so an append that gave up would not go unnoticed.
    auto writer = [](const std::string& pair) {
        Journal j;
        j.open(kJournalFile);
        for (int i = 0; i < kEach; ++i) j.append(scan_entry(pair, i));
    };
    std::thread a(writer, "ETHUSDT"), b(writer, "BTCUSDT");
    a.join();
    b.join();
    EXPECT_EQ(python_rows("SELECT pair, count(*) FROM signals GROUP BY pair ORDER BY pair"),
              json::parse(R"([["BTCUSDT", 150], ["ETHUSDT", 150]])"));

    Journal j;
    j.open(kJournalFile);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(kJournalFile, &other), SQLITE_OK);
    // The open transaction holds the write lock until the COMMIT below; j was opened before it and
    // now has to wait.
    ASSERT_EQ(
        sqlite3_exec(other, "BEGIN EXCLUSIVE; INSERT INTO meta VALUES ('held', 'yes')", nullptr, nullptr, nullptr),
        SQLITE_OK);
    const auto start = std::chrono::steady_clock::now();
    try {
        j.append(scan_entry("XRPUSDT", 1));
        // A non-fatal failure, so that the lock is still released and the handle closed.
        ADD_FAILURE() << "written past another writer's lock";
    } catch (const JournalError& e) {
        EXPECT_EQ(std::string(e.what()), "Signals.sqlite: database is locked");
    }
    // Shows that the append waited instead of failing at once; half the timeout leaves room for
    // timer inaccuracy.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(Journal::kBusyTimeoutMs / 2));
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    j.append(scan_entry("XRPUSDT", 2));
    j.close();
    // 150 + 150 + 1 rows: the refused XRPUSDT entry was not stored later, and the same Journal
    // could write again once the lock was gone.
    EXPECT_EQ(python_rows("SELECT count(*), sum(pair = 'XRPUSDT') FROM signals"), json::parse("[[301, 1]]"));
    EXPECT_EQ(python_integrity(), "ok");
}

// The pane's read: the newest entries of a span and how many it holds, through the time
// index (its cost follows the span, not the file), bounded on both sides.
TEST_F(JournalDb, TheNewestEntriesOfASpanAreReadThroughTheTimeIndex) {
    Journal j;
    j.open(kJournalFile);
    std::vector<JournalEntry> entries;
    for (int i = 0; i < 50; ++i) entries.push_back(scan_entry("P" + std::to_string(i), 1000 + i * 10));
    entries.push_back(scan_entry("AHEAD", 1'000'000));
    entries.push_back(scan_entry("BACK", 1005));  // a clock set back: stored last, made early
    j.append_all(entries);
    const JournalPage page = j.newest(1100, 1300, 5);
    // Both ends count: times 1100 to 1300 in steps of 10 are P10 to P30, 21 entries, though the
    // page holds only 5.
    EXPECT_EQ(page.total, 21);
    std::vector<std::string> pairs;
    for (const auto& e : page.entries) pairs.push_back(e.pair);
    EXPECT_EQ(pairs, (std::vector<std::string>{"P30", "P29", "P28", "P27", "P26"}));
    // Newest means stored last: BACK leads despite its time of 1005, and AHEAD lies outside the
    // span.
    EXPECT_EQ(j.newest(0, 2000, 3).entries.front().pair, "BACK");
    EXPECT_EQ(j.newest(0, 2000, 100).total, 51);
    EXPECT_EQ(j.newest(5000, 6000, 10).total, 0);
    j.close();
    for (const auto& sql :
         {journal_newest_sql(), std::string("SELECT count(*) FROM signals WHERE time_utc BETWEEN ?1 AND ?2")}) {
        std::string query = sql;
        // EXPLAIN runs here without bound parameters, so numbers replace the placeholders; the
        // count query has no ?3.
        query.replace(query.find("?1"), 2, "1100");
        query.replace(query.find("?2"), 2, "1300");
        if (query.find("?3") != std::string::npos) query.replace(query.find("?3"), 2, "5");
        const json plan = python_rows("EXPLAIN QUERY PLAN " + query);
        SCOPED_TRACE(plan.dump());
        bool by_index = false;
        for (const auto& step : plan) {
            // The last column of a plan row is its text. The search for "INDEX signals_time" below
            // matches a covering index as well.
            const std::string detail = step.back().get<std::string>();
            EXPECT_EQ(detail.find("SCAN signals"), std::string::npos);
            by_index = by_index || detail.find("INDEX signals_time") != std::string::npos;
        }
        EXPECT_TRUE(by_index);
    }
}

TEST_F(JournalDb, OldEntriesAreDeletedByTheirTime) {
    Journal j;
    j.open(kJournalFile);
    j.append_all({scan_entry("A", 100), scan_entry("B", 200), scan_entry("C", 300), scan_entry("D", 150)});
    // The limit itself is kept: 100 and 150 go, 200 stays. D was stored last, so deletion goes by
    // time and not by id.
    EXPECT_EQ(j.delete_older_than(200), 2);
    EXPECT_EQ(j.delete_older_than(200), 0);
    std::vector<std::string> pairs;
    for (const auto& e : j.recent(0)) pairs.push_back(e.pair);
    EXPECT_EQ(pairs, (std::vector<std::string>{"B", "C"}));
}

}  // namespace
