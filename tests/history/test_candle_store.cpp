// The candle store: overlapping pages merged, the forming candle left out, spans read
// back in order, files that are no store (or a newer program's) kept aside, and a
// full disk that leaves nothing half-written.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "history/candle_store.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// In milliseconds, like the other times here.
constexpr std::int64_t kFive = 300'000;
constexpr std::int64_t kT0 = 1'709'548'200'000;         // 2024-03-04 10:30 UTC, on the 5-minute grid
constexpr std::int64_t kLater = kT0 + 100'000 * kFive;  // all of the test's candles closed

// Candle k of a page: opens at kT0 + k * 5 min; `mark` tells pages apart.
StoredCandle candle(int k, double mark = 0) {
    // candle(2, 1) opens at kT0 + 600,000 and closes at kT0 + 899,999, with open 103, high 105,
    // low 102, close 104 and volume 6. The close time is one millisecond before the next candle
    // opens.
    const std::int64_t open = kT0 + k * kFive;
    return {open, open + kFive - 1, 100.0 + k + mark, 102.0 + k + mark, 99.0 + k + mark, 101.0 + k + mark, 5.0 + mark};
}

// Both ends are included, so page(0, 4) holds five candles.
std::vector<StoredCandle> page(int first, int last, double mark = 0) {
    std::vector<StoredCandle> out;
    for (int k = first; k <= last; ++k) out.push_back(candle(k, mark));
    return out;
}

class CandleStoreTest : public ::testing::Test {
protected:
    // The recording bridge collects the console lines, which the test of kept-aside files counts
    // and compares.
    void SetUp() override { set_gui_bridge(bridge); }
    // The bridge is global, so it is cleared here to keep one test's recorder from receiving
    // another's lines.
    void TearDown() override { set_gui_bridge(nullptr); }

    TempWorkdir wd;
    std::shared_ptr<RecordingBridge> bridge = std::make_shared<RecordingBridge>();
};

}  // namespace

// Each case merges its pages into a new store, then compares the columns read back with candles
// rebuilt from the wanted (k, mark) pairs. The mark shifts the prices and the volume, so a value
// from the wrong page shows up.
TEST_F(CandleStoreTest, OverlappingPagesMergeIntoOneOrderedSeries) {
    struct Case {
        const char* name;
        std::vector<std::vector<StoredCandle>> pages;  // merged in this order
        std::vector<std::pair<int, double>> want;      // (k, mark) of every candle, oldest first
    };
    const auto ks = [](int first, int last, double mark) {
        std::vector<std::pair<int, double>> v;
        for (int k = first; k <= last; ++k) v.emplace_back(k, mark);
        return v;
    };
    // `a` is taken by value because it is extended and returned.
    const auto joined = [](std::vector<std::pair<int, double>> a, const std::vector<std::pair<int, double>>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Candle 1 appears twice within one page, with marks 1 and 2. The wanted mark 2 shows that
    // position in the page decides.
    std::vector<StoredCandle> unordered = {candle(3, 1), candle(1, 1), candle(2, 1), candle(1, 2)};
    // The order of merging decides, not the age of the candles: in the third case candles 5 to 9
    // end with mark 0. In the last case the second page runs from 2040 to 4200, past the multiples
    // 2048 and 4096, and the result is 2040 + 2161 + 799 = 5000 candles.
    const Case cases[] = {
        {"disjoint pages", {page(0, 4), page(10, 12)}, joined(ks(0, 4, 0), ks(10, 12, 0))},
        {"overlap: the later page wins", {page(0, 9), page(5, 14, 1)}, joined(ks(0, 4, 0), ks(5, 14, 1))},
        {"an older page merged after a newer one", {page(5, 14, 1), page(0, 9)}, joined(ks(0, 9, 0), ks(10, 14, 1))},
        {"the same page twice", {page(0, 5), page(0, 5)}, ks(0, 5, 0)},
        {"unordered, a duplicate: the later row wins", {unordered}, {{1, 2}, {2, 1}, {3, 1}}},
        {"pages across the store's blocks of 2048",
         {page(0, 4999), page(2040, 4200, 1)},
         joined(joined(ks(0, 2039, 0), ks(2040, 4200, 1)), ks(4201, 4999, 0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The store of the previous case is closed by now, and without this its candles would mix
        // into the next one.
        fs::remove_all(kCandleStoreFile);
        CandleStore store;
        for (const auto& p : c.pages) store.merge("ETHUSDT", "5m", p, kLater);
        const StoredSeries s = store.load("ETHUSDT", "5m");
        // The sizes are asserted first, since the loop below indexes the columns by the wanted
        // count.
        ASSERT_EQ(s.size(), c.want.size());
        ASSERT_EQ(s.candles.size(), c.want.size());
        for (size_t i = 0; i < c.want.size(); ++i) {
            const StoredCandle w = candle(c.want[i].first, c.want[i].second);
            EXPECT_EQ(s.open_times[i], w.open_time);
            EXPECT_EQ(s.candles.opens[i], w.open);
            EXPECT_EQ(s.candles.highs[i], w.high);
            EXPECT_EQ(s.candles.lows[i], w.low);
            EXPECT_EQ(s.candles.closes[i], w.close);
            EXPECT_EQ(s.candles.volumes[i], w.volume);
        }
        // Exchange rows are filled only on request, and this load did not ask for them.
        EXPECT_TRUE(s.candles.exchange_rows.empty());
    }
}

TEST_F(CandleStoreTest, TheFormingCandleAndUnusableRowsAreNotStored) {
    CandleStore store;
    std::vector<StoredCandle> rows = page(0, 9);
    // A close that is not a number makes candle 4 unusable without spoiling the rest of its page.
    rows[4].close = std::nan("");
    // Candle 9 closes at kT0 + 10 * 5 min - 1: forming until then.
    EXPECT_EQ(store.merge("ETHUSDT", "5m", rows, kT0 + 10 * kFive - 1), 8u);
    // Ten rows less candle 4 and the forming candle 9 leave eight. The time passed above equals
    // candle 9's close time, so a candle still counts as forming in that very millisecond.
    EXPECT_EQ(store.count("ETHUSDT", "5m"), 8);
    EXPECT_EQ(store.newest_open_time("ETHUSDT", "5m"), kT0 + 8 * kFive);
    // Once closed, the next page brings it.
    EXPECT_EQ(store.merge("ETHUSDT", "5m", page(9, 9), kT0 + 10 * kFive), 1u);
    // One millisecond later candle 9 is closed and accepted, which moves the newest time on by one
    // candle.
    EXPECT_EQ(store.newest_open_time("ETHUSDT", "5m"), kT0 + 9 * kFive);
    // A page of forming candles alone leaves no trace of the pair.
    EXPECT_EQ(store.merge("BTCUSDT", "5m", page(0, 0), kT0), 0u);
    EXPECT_EQ(store.pairs("5m"), std::vector<std::string>{"ETHUSDT"});
}

TEST_F(CandleStoreTest, SpansPairsAndFramesAreKeptApartAndLastAcrossOpens) {
    {
        // The inner scope closes this store, so the checks below depend on what reached the file.
        CandleStore store;
        store.merge("ETHUSDT", "5m", page(0, 99), kLater);
        store.merge("BTCUSDT", "5m", page(50, 59, 7), kLater);
        // These rows keep page()'s five-minute spacing although they are stored as 1h. Only the
        // separation by frame matters here.
        store.merge("ETHUSDT", "1h", page(0, 2, 3), kLater);
    }
    CandleStore store;  // a second connection reads what the first stored
    // The pairs come back sorted by name, although ETHUSDT was stored first.
    EXPECT_EQ(store.pairs("5m"), (std::vector<std::string>{"BTCUSDT", "ETHUSDT"}));
    EXPECT_EQ(store.pairs("1h"), std::vector<std::string>{"ETHUSDT"});
    EXPECT_EQ(store.count("ETHUSDT", "5m"), 100);
    EXPECT_EQ(store.count("ETHUSDT", "1h"), 3);
    EXPECT_EQ(store.count("XRPUSDT", "5m"), 0);
    EXPECT_EQ(store.newest_open_time("XRPUSDT", "5m"), std::nullopt);
    EXPECT_EQ(store.oldest_open_time("BTCUSDT", "5m"), kT0 + 50 * kFive);
    // The third argument is a lower bound. One millisecond after candle 10 opens, the first candle
    // at or past it is number 11.
    EXPECT_EQ(store.oldest_open_time("ETHUSDT", "5m", kT0 + 10 * kFive + 1), kT0 + 11 * kFive);

    const StoredSeries span =
        store.load("ETHUSDT", "5m", kT0 + 10 * kFive, kT0 + 19 * kFive, CandleShape::ExchangeRows);
    // Both bounds are included, so candles 10 to 19 make ten.
    ASSERT_EQ(span.size(), 10u);
    EXPECT_EQ(span.open_times.front(), kT0 + 10 * kFive);
    EXPECT_EQ(span.open_times.back(), kT0 + 19 * kFive);
    ASSERT_EQ(span.candles.exchange_rows.size(), 10u);
    // Candle 10 with mark 0 has open 110, high 112, low 109, close 111 and volume 5. Whole numbers
    // are written without a decimal point.
    EXPECT_EQ(span.candles.exchange_rows[0],
              (std::vector<std::string>{std::to_string(kT0 + 10 * kFive), "110", "112", "109", "111", "5"}));
    // Mark 3 gives closes of 101 + k + 3, which a mix-up with the 5m candles of the same pair
    // would not.
    EXPECT_EQ(store.load("ETHUSDT", "1h").candles.closes, (std::vector<double>{104, 105, 106}));
    // Spans that cut blocks: counted and read to the candle.
    store.merge("XRPUSDT", "5m", page(0, 6999), kLater * 10);
    // The upper bound is one millisecond before candle 4500 opens, so candles 2000 to 4499 count:
    // 2500.
    EXPECT_EQ(store.count("XRPUSDT", "5m", kT0 + 2000 * kFive, kT0 + 4500 * kFive - 1), 2500);
    // The lower bound just misses candle 2047 and the upper one just includes 6144, which leaves
    // 6144 - 2048 + 1 = 4097 candles.
    const StoredSeries cut = store.load("XRPUSDT", "5m", kT0 + 2047 * kFive + 1, kT0 + 6144 * kFive);
    ASSERT_EQ(cut.size(), 6144u - 2048 + 1);
    EXPECT_EQ(cut.open_times.front(), kT0 + 2048 * kFive);
    EXPECT_EQ(cut.candles.opens.back(), 100.0 + 6144);
    // Read into buffers that held another pair: nothing of it stays.
    StoredSeries reused = cut;
    // The buffers hold 4097 candles at this point and must shrink to three, in the volumes as well
    // as in the times and opens.
    store.load_into(reused, "ETHUSDT", "1h");
    EXPECT_EQ(reused.open_times, store.load("ETHUSDT", "1h").open_times);
    EXPECT_EQ(reused.candles.opens, (std::vector<double>{103, 104, 105}));
    EXPECT_EQ(reused.candles.volumes.size(), 3u);
}

TEST_F(CandleStoreTest, AFileThatIsNoStoreOrOfANewerProgramIsKeptAside) {
    // Makes a valid SQLite file whose user_version is 9, which the store must treat as newer than
    // its own. It returns nothing because ASSERT_EQ needs a void function.
    const auto newer_store = [] {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(kCandleStoreFile, &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (x); PRAGMA user_version = 9;", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // Closed before the test reads the file's bytes for the later comparison.
        sqlite3_close(db);
    };
    const auto garbage = [] { write_file(kCandleStoreFile, "My notes, not a database.\n" + std::string(5000, 'x')); };
    // The order matters: the cases share one directory, so the second garbage file finds
    // "Candles.sqlite.damaged" taken and is kept with ".2" added.
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string kept;  // the name it is kept under
        std::string line;  // the start of the console line
    } cases[] = {
        {"no database", garbage, "Candles.sqlite.damaged", "Candles.sqlite is no candle store"},
        {"a second one", garbage, "Candles.sqlite.damaged.2", "Candles.sqlite is no candle store"},
        {"a newer program's", newer_store, "Candles.sqlite.newer", "Candles.sqlite is of a newer program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the good store left by the previous case, so that make() starts without a file.
        fs::remove(kCandleStoreFile);
        c.make();
        const std::string before = read_file(kCandleStoreFile);
        // The bridge gathers lines over the whole test, so each case checks for exactly one more
        // than before.
        const size_t lines = bridge->console().size();
        {
            // The store lives in its own scope, so it is closed before the files are examined.
            CandleStore store;
            EXPECT_EQ(store.merge("ETHUSDT", "5m", page(0, 2), kLater), 3u);
        }
        // The file must be kept byte for byte, not just under the right name.
        EXPECT_EQ(read_file(c.kept), before);
        const auto console = bridge->console();
        ASSERT_EQ(console.size(), lines + 1);
        // A position of 0 means that the line starts with this text.
        EXPECT_EQ(console.back().find(c.line), 0u) << console.back();
        EXPECT_NE(console.back().find("kept as " + c.kept + " and a new candle store is started"), std::string::npos)
            << console.back();
        // The new store opens quietly and holds what was stored.
        CandleStore again;
        EXPECT_EQ(again.count("ETHUSDT", "5m"), 3);
        EXPECT_EQ(bridge->console().size(), lines + 1);
    }
}

TEST_F(CandleStoreTest, AFullDiskStoresNothingOfTheFailedPage) {
    CandleStore store;
    store.merge("ETHUSDT", "5m", page(0, 99), kLater * 10);
    // The limit stands in for a full disk. The first 100 candles are stored before it is set, so
    // there is something to lose if the failed page is not undone completely.
    store.limit_size_for_tests(256 * 1024);
    std::vector<StoredCandle> big;
    for (int k = 100; k < 50'000; ++k) big.push_back(candle(k));
    // Caught by hand because the test looks at the exception's kind and message. FAIL() ends the
    // test if the 49,900 candles fit after all.
    try {
        store.merge("ETHUSDT", "5m", big, kLater * 10);
        FAIL() << "the page fitted";
    } catch (const SqliteError& e) {
        EXPECT_TRUE(e.disk_full()) << e.what();
        EXPECT_EQ(std::string(e.what()).find("Candles.sqlite: "), 0u) << e.what();
    }
    // The big page started at candle 100, so a count of 100 and a newest candle of 99 show that no
    // part of it stayed behind.
    EXPECT_EQ(store.count("ETHUSDT", "5m"), 100);
    EXPECT_EQ(store.newest_open_time("ETHUSDT", "5m"), kT0 + 99 * kFive);
    // A page that fits still goes in.
    EXPECT_EQ(store.merge("ETHUSDT", "5m", page(100, 109), kLater * 10), 10u);
}
