// The history download against the loopback fake exchange (and the fake data feed):
// paging by start time, only what is new on a second run, holes, scrambled pages,
// rate-limit and error answers, an unknown pair, a cancel, a full disk, bad input.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/installation.h"
#include "fakes/fake_exchange.h"
#include "fakes/fake_feed.h"
#include "history/history_job.h"
#include "history/history_run.h"
#include "market/rate_limits.h"
#include "support/test_support.h"

namespace {

constexpr std::int64_t kFive = 300'000;
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kT = 1'709'548'200'000;  // 2024-03-04 10:30 UTC: the forming candle opens here
// Two minutes into the forming candle, so a span counted back from here has to be rounded down to
// a candle's opening.
constexpr std::int64_t kNow = kT + 120'000;     // 10:32
// Ten days before 10:32 is rounded down to 10:30, which is why this is counted from kT and not
// from kNow.
constexpr std::int64_t kSpan = kT - 10 * kDay;  // where 10 days back begins
// 2880 candles, which is more than two pages of 1000 and so takes three requests.
constexpr std::int64_t kClosed = 10 * 288;      // closed candles in those 10 days

class HistoryDownloadTest : public ::testing::Test {
protected:
    // Points the global installation at the two loopback servers and fills the exchange with more
    // history than the default ten days need. Tests that want another host or more connections set
    // their own installation afterwards.
    void SetUp() override {
        set_gui_bridge(bridge);
        rate_limits().clear();
        Installation inst;
        inst.binance_base_url = exchange.base_url();
        inst.lumora_base_url = feed.base_url();
        inst.scan_connections = 1;  // the order of the requests is the test's to check
        set_installation(inst);
        // Twelve days of history up to the forming candle.
        for (const char* pair : {"ETHUSDT", "BTCUSDT"})
            exchange.set_kline_history(pair, "5m", kT - 12 * kDay, 12 * 288 + 1, kFive);
        options.now_ms = kNow;
    }
    // Undoes the global state from SetUp: the bridge, the rate limits and the installation would
    // otherwise reach the next test.
    void TearDown() override {
        set_gui_bridge(nullptr);
        rate_limits().clear();
        set_installation(Installation{});
    }

    // Each call uses the fixture's one store and the current options, so a second call in a test
    // carries on from what the first one stored.
    HistoryResult download(std::vector<std::string> pairs, int days = 10) {
        return download_history(store, HistoryRequest{std::move(pairs), 5, days}, options);
    }

    // Lists the start of every candle request since the exchange was created. Nothing resets it
    // between downloads, so later runs are found by a higher index or at the back.
    std::vector<long long> start_times() const {
        std::vector<long long> out;
        for (const auto& q : exchange.klines_queries()) out.push_back(q.start_time);
        return out;
    }

    // Members are constructed in this order and destroyed in reverse, so the working directory is
    // there before the store is constructed and goes after it.
    TempWorkdir wd;
    std::shared_ptr<RecordingBridge> bridge = std::make_shared<RecordingBridge>();
    FakeExchange exchange;
    FakeFeed feed;
    CandleStore store;
    HistoryOptions options;
};

}  // namespace

TEST_F(HistoryDownloadTest, PagesByStartTimeAndFetchesOnlyWhatIsNewTheSecondTime) {
    std::vector<HistoryProgress> seen;
    options.progress = [&](const HistoryProgress& p) { seen.push_back(p); };
    HistoryResult r = download({"ETHUSDT"});
    ASSERT_EQ(r.pairs.size(), 1u);
    EXPECT_EQ(r.pairs[0].error, "");
    EXPECT_EQ(r.pairs[0].fetched, kClosed);  // the forming candle is not stored
    EXPECT_EQ(r.pairs[0].stored, kClosed);
    EXPECT_EQ(r.pairs[0].newest_open_time, kT - kFive);
    EXPECT_EQ(r.pairs[0].missing, 0);
    EXPECT_EQ(r.from_ms, kSpan);
    // The pages hold 1000, 1000 and 880 closed candles. The last request also reaches the candle
    // forming at kT, because its end is kNow, but that one is neither counted nor stored.
    EXPECT_EQ(r.requests, 3);
    // Two units of weight for each of the three requests.
    EXPECT_EQ(r.weight, 6);
    // Each page starts 1000 candles after the one before, so pages neither overlap nor leave a
    // gap.
    EXPECT_EQ(start_times(), (std::vector<long long>{kSpan, kSpan + 1000 * kFive, kSpan + 2000 * kFive}));
    for (const auto& q : exchange.klines_queries()) {
        EXPECT_EQ(q.limit, 1000);
        EXPECT_EQ(q.interval, "5m");
        EXPECT_EQ(q.end_time, kNow);
    }
    // Progress after each page and once the pair is done, then the end.
    ASSERT_EQ(seen.size(), 5u);
    // The first three reports belong to the pages, the fourth to the finished pair, and the fifth,
    // with an empty pair name, to the end of the download.
    EXPECT_EQ(seen[0].candles_fetched, 1000);
    EXPECT_EQ(seen[0].pair, "ETHUSDT");
    EXPECT_EQ(seen[3].pairs_done, 1u);
    EXPECT_EQ(seen[4].pair, "");
    EXPECT_EQ(seen[4].candles_fetched, kClosed);

    const StoredSeries s = store.load("ETHUSDT", "5m");
    ASSERT_EQ(s.size(), static_cast<size_t>(kClosed));
    EXPECT_EQ(s.open_times.front(), kSpan);
    // Ties position to time: the eighth stored close must be that of the candle opening seven
    // steps after the span's start.
    EXPECT_EQ(s.candles.closes[7], FakeExchange::history_row(kSpan + 7 * kFive, kFive).close);

    // An hour later: one request from the newest stored candle on.
    exchange.set_kline_history("ETHUSDT", "5m", kT - 12 * kDay, 12 * 288 + 13, kFive);
    // Moves the clock on by twelve candles, to match the history set above: twelve more closed
    // ones and a new forming one.
    options.now_ms = kNow + 12 * kFive;
    r = download({"ETHUSDT"});
    EXPECT_EQ(r.pairs[0].fetched, 12);
    EXPECT_EQ(r.requests, 1);
    // One step after the newest stored candle, kT - kFive, is kT. The candle that was forming in
    // the first run is fetched now that it has closed.
    EXPECT_EQ(start_times().back(), kT);
    EXPECT_EQ(r.pairs[0].newest_open_time, kT + 11 * kFive);

    // Further back than before: only the older part is asked for, up to what is stored.
    r = download({"ETHUSDT"}, 11);
    // Eleven days back from an hour later begins at kSpan - kDay + 12 * kFive. From there to the
    // oldest stored candle at kSpan lie 276 candles.
    EXPECT_EQ(r.pairs[0].fetched, 288 - 12);  // the span moved on by the hour too
    EXPECT_EQ(r.requests, 2);                 // the older day, and the newest (nothing new)
    // Requests 0 to 2 belong to the first run and 3 to the second, so 4 is the older part of this
    // one.
    EXPECT_EQ(exchange.klines_queries()[4].start_time, kSpan - kDay + 12 * kFive);
    // Ends one millisecond before the oldest stored opening time, so that candle is not asked for
    // again.
    EXPECT_EQ(exchange.klines_queries()[4].end_time, kSpan - 1);
}

TEST_F(HistoryDownloadTest, FaultsOfTheExchangeLeaveACompleteStore) {
    // One fault per case. The function in before acts ahead of the download, after_first_page from
    // the first progress report; either may be null.
    struct Case {
        const char* name;
        std::function<void(FakeExchange&)> before;
        std::function<void(FakeExchange&)> after_first_page;
        // These add up to kClosed in each case: a dropped day leaves 2592 stored and 288 missing,
        // while the other faults must cost nothing.
        std::int64_t stored, missing;
        int answered = 0;  // a status the exchange must have answered on the way
    } cases[] = {
        {"a missing day", [](FakeExchange& x) { x.drop_klines("ETHUSDT", "5m", kT - 5 * kDay, kT - 4 * kDay); },
         nullptr, kClosed - 288, 288},
        {"pages newest first with a row twice", [](FakeExchange& x) { x.scramble_kline_pages(true); }, nullptr, kClosed,
         0},
        {"a 500 twice", [](FakeExchange& x) { x.fail_klines(2, 500, "{}"); }, nullptr, kClosed, 0, 500},
        {"a 429 mid-download", nullptr, [](FakeExchange& x) { x.queue_klines_limit(429, "1"); }, kClosed, 0, 429},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own exchange and store, so neither a fault nor stored candles carry
        // over. The installation has to be set again because the address changes with the
        // exchange.
        FakeExchange x;
        x.set_kline_history("ETHUSDT", "5m", kT - 12 * kDay, 12 * 288 + 1, kFive);
        Installation inst;
        inst.binance_base_url = x.base_url();
        inst.scan_connections = 1;
        set_installation(inst);
        rate_limits().clear();
        if (c.before) c.before(x);
        bool first = true;
        options.progress = [&](const HistoryProgress&) {
            // The first report comes once page one is in, so the queued 429 meets a later page.
            // The flag keeps it from being queued again on the following reports.
            if (first && c.after_first_page) c.after_first_page(x);
            first = false;
        };
        // The first five characters of the names differ ("a mis", "pages", "a 500", "a 429"), so
        // each case gets its own file. A new case needs a distinct start too.
        CandleStore own(std::string(c.name).substr(0, 5) + ".sqlite");
        const HistoryResult r = download_history(own, HistoryRequest{{"ETHUSDT"}, 5, 10}, options);
        EXPECT_EQ(r.pairs[0].error, "");
        EXPECT_EQ(r.pairs[0].stored, c.stored);
        EXPECT_EQ(r.pairs[0].missing, c.missing);
        const auto calls = x.klines_calls();
        if (c.answered) {
            // Shows that the fault really occurred; without this the case would also pass if the
            // exchange had never sent that status.
            EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const auto& k) { return k.status == c.answered; }));
        }
        const StoredSeries s = own.load("ETHUSDT", "5m");
        // Strictly rising times rule out both a wrong order and a candle stored twice, which is
        // what the scrambled pages would provoke.
        for (size_t i = 1; i < s.size(); ++i) ASSERT_LT(s.open_times[i - 1], s.open_times[i]);
    }
}

TEST_F(HistoryDownloadTest, AnUnknownPairFailsAloneAndAServerErrorAfterItsAttempts) {
    // With one connection ETHUSDT goes first and uses up all three failures, one per attempt. Two
    // failures, as in the test above, are still overcome.
    exchange.fail_klines(3, 502, "<html>bad gateway</html>");
    const HistoryResult r = download({"ETHUSDT", "NOSUCHUSDT", "BTCUSDT"});
    ASSERT_EQ(r.pairs.size(), 3u);
    EXPECT_EQ(r.pairs[0].error, "The exchange answered with HTTP status 502");
    EXPECT_EQ(r.pairs[1].error, "APIError(code=-1121): Invalid symbol.");
    EXPECT_EQ(r.pairs[1].stored, 0);
    EXPECT_EQ(r.pairs[2].error, "");
    EXPECT_EQ(r.pairs[2].stored, kClosed);
    EXPECT_FALSE(r.cancelled);
    // An error of a single pair stays in that pair's entry; failure is for what ends the whole
    // download, such as a full disk.
    EXPECT_EQ(r.failure, "");
    const auto lines = history_summary(r, HistoryRequest{{"ETHUSDT", "NOSUCHUSDT", "BTCUSDT"}, 5, 10});
    // One line for each pair in the order asked, then the total.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "NOSUCHUSDT: APIError(code=-1121): Invalid symbol.");
    // The newest closed candle opened at 10:25; the one from 10:30 is still forming.
    EXPECT_EQ(lines[2], "BTCUSDT: 2880 candles stored, 2880 new, newest 2024-03-04 10:25 UTC");
    EXPECT_EQ(lines[3].find("History 5m, 10 days: 1 of 3 pairs, 2880 candles"), 0u) << lines[3];
}

TEST_F(HistoryDownloadTest, PairsSideBySideGiveWhatOneAfterAnotherGives) {
    const std::vector<std::string> pairs = {"ETHUSDT", "BTCUSDT", "NOSUCHUSDT", "ETCUSDT", "BCHUSDT", "XRPUSDT"};
    for (const char* pair : {"ETCUSDT", "BCHUSDT", "XRPUSDT"})
        exchange.set_kline_history(pair, "5m", kT - 12 * kDay, 12 * 288 + 1, kFive);
    exchange.drop_klines("BCHUSDT", "5m", kT - 3 * kDay, kT - 2 * kDay);
    // Slow answers make requests of different pairs overlap, which gives a mix-up between them a
    // chance to show.
    exchange.set_latency(20);
    // Starts from a copy of the current installation so that the server addresses from SetUp are
    // kept.
    Installation inst = *installation();
    inst.scan_connections = 4;
    set_installation(inst);
    std::int64_t last_seen = 0;
    bool in_order = true;
    options.progress = [&](const HistoryProgress& p) {
        // The count covers all pairs together, so it may only grow, whichever pair reports.
        in_order = in_order && p.candles_fetched >= last_seen;
        last_seen = p.candles_fetched;
    };
    const HistoryResult r = download(pairs);
    ASSERT_EQ(r.pairs.size(), pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        SCOPED_TRACE(pairs[i]);
        // Results stand in the order of the request, not in the order in which the pairs finish.
        EXPECT_EQ(r.pairs[i].pair, pairs[i]);
        const bool unknown = pairs[i] == "NOSUCHUSDT", holed = pairs[i] == "BCHUSDT";
        EXPECT_EQ(r.pairs[i].error, unknown ? "APIError(code=-1121): Invalid symbol." : "");
        EXPECT_EQ(r.pairs[i].stored, unknown ? 0 : holed ? kClosed - 288 : kClosed);
        EXPECT_EQ(r.pairs[i].missing, holed ? 288 : 0);
    }
    // Three pages for each of the five known pairs, also for the one with a hole (2592 candles),
    // and a single request for the unknown pair, which is not tried again: 16.
    EXPECT_EQ(r.requests, 5 * 3 + 1);
    EXPECT_TRUE(in_order);
    // The last report holds the full total: 5 * 2880 - 288 = 14112 candles.
    EXPECT_EQ(last_seen, 5 * kClosed - 288);
}

TEST_F(HistoryDownloadTest, ACancelKeepsWhatWasStoredAndTheNextRunGoesOn) {
    std::atomic<bool> cancel{false};
    options.cancel = &cancel;
    // Cancels from within the first report, when one page is stored and the next has not been
    // requested. Hence 1000 candles, one request, and a second pair that was never begun.
    options.progress = [&](const HistoryProgress&) { cancel = true; };
    HistoryResult r = download({"ETHUSDT", "BTCUSDT"});
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.pairs[0].error, "cancelled");
    EXPECT_EQ(r.pairs[0].stored, 1000);
    EXPECT_EQ(r.pairs[1].error, "not fetched: the download was cancelled");
    EXPECT_EQ(r.requests, 1);

    // The flag belongs to the test and options keeps only its address, so it must be lowered here
    // or the next run would be cancelled as well.
    cancel = false;
    options.progress = nullptr;
    r = download({"ETHUSDT", "BTCUSDT"});
    EXPECT_FALSE(r.cancelled);
    // Only the remaining 1880 candles are new, as the store kept the first page.
    EXPECT_EQ(r.pairs[0].fetched, kClosed - 1000);
    EXPECT_EQ(r.pairs[1].stored, kClosed);
    // Request 0 was the one of the cancelled run; the next begins right after its last stored
    // candle.
    EXPECT_EQ(exchange.klines_queries()[1].start_time, kSpan + 1000 * kFive);
}

TEST_F(HistoryDownloadTest, ACancelCutsARequestShort) {
    // Longer than the 1000 ms allowed below, so the test can pass only if the cancel breaks off a
    // request that is still waiting for its answer.
    exchange.set_latency(2500);
    HistoryRunJob job(HistoryRequest{{"ETHUSDT"}, 5, 10}, options, Settings{}, 0.1);
    // Gives the job, which already runs in the background, time to send its first request.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto t0 = std::chrono::steady_clock::now();
    job.cancel();
    const HistoryResult& r = job.wait().download;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    EXPECT_TRUE(job.finished());
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.pairs[0].stored, 0);
}

TEST_F(HistoryDownloadTest, AFullDiskOrAnUnreachableHostEndsTheDownload) {
    // Stored before the size is limited, so that the count at the end can show that older candles
    // survive a write that fails.
    store.merge("XRPUSDT", "5m", std::vector<StoredCandle>{{kT - kDay, kT - kDay + kFive - 1, 1, 1, 1, 1, 1}}, kNow);
    store.limit_size_for_tests(64 * 1024);
    HistoryResult r = download({"ETHUSDT", "BTCUSDT"});
    EXPECT_NE(r.failure.find("full"), std::string::npos) << r.failure;
    EXPECT_NE(r.failure.find("what was stored before is kept"), std::string::npos) << r.failure;
    // The pair that was not begun repeats the reason that ended the download.
    EXPECT_EQ(r.pairs[1].error, "not fetched: " + r.failure);
    EXPECT_EQ(store.count("XRPUSDT", "5m"), 1);

    Installation inst;
    // An address that refuses connections. This stops the whole download, since the next pair
    // would meet the same host, whereas an error status fails only its own pair.
    inst.binance_base_url = LoopbackHttp::refused_url();
    inst.scan_connections = 1;
    set_installation(inst);
    r = download({"ETHUSDT", "BTCUSDT"});
    EXPECT_NE(r.failure.find("cannot be reached"), std::string::npos) << r.failure;
    EXPECT_EQ(r.requests, 3);  // three attempts, then no more pairs
    EXPECT_EQ(r.pairs[1].error, "not fetched: " + r.failure);
}

TEST_F(HistoryDownloadTest, AFeedWithoutTheKlinePathGivesItsNewestCandles) {
    // Newest first, the newest forming; dates as the reference server writes them.
    std::string body = "[";
    // The 10:30 candle is the one forming at kNow, so two of the three rows are stored, and 10:25
    // is the newest.
    const char* dates[] = {"2024-03-04 10:30:00", "2024-03-04 10:25:00", "2024-03-04 10:20:00"};
    for (int i = 0; i < 3; ++i)
        body += std::string(i ? "," : "") + R"({"date":")" + dates[i] +
                R"(","open":1,"high":2,"low":0.5,"close":1.5,"sym vol":7})";
    feed.push_reply({200, body + "]"});
    options.source = HistorySource::Feed;
    options.feed_key = "feed-key";
    const HistoryResult r = download({"ETHUSDT"});
    EXPECT_EQ(r.pairs[0].error, "");
    EXPECT_EQ(r.pairs[0].stored, 2);
    EXPECT_EQ(r.pairs[0].newest_open_time, kT - kFive);
    EXPECT_EQ(r.pairs[0].note, "the data feed gives only its newest 2000 candles, from 2024-03-04 10:20 UTC");
    // Weight is counted for requests to the exchange, and the feed spends none of it.
    EXPECT_EQ(r.weight, 0);
    ASSERT_EQ(feed.queries().size(), 1u);
    // The full 2000 are asked for although ten days would need 2880; the note tells the user where
    // the data begins.
    EXPECT_NE(feed.queries()[0].find("numbers=2000"), std::string::npos);

    // No Lumora server in installation.ini: nothing to ask.
    set_installation(Installation{});
    // The missing address is noticed before any request, so the download fails as a whole with a
    // count of zero.
    const HistoryResult none = download({"ETHUSDT"});
    EXPECT_EQ(none.failure, "installation.ini gives no address for the Lumora server ([lumora] base_url)");
    EXPECT_EQ(none.pairs[0].error, "not fetched: " + none.failure);
    EXPECT_EQ(none.requests, 0);
}

TEST(HistoryInput, WhatDoesNotFitIsRefusedWithAClearText) {
    // Each call must throw std::invalid_argument with exactly this text. A number too large to
    // hold is shown as 3651, one past the limit, whatever its digits were.
    struct Case {
        std::function<void()> call;
        std::string text;
    } cases[] = {
        {[] { history_days("0"); }, "Days back must be a whole number from 1 to 3650 (not 0)."},
        {[] { history_days("-7"); }, "Days back must be a whole number from 1 to 3650 (not -7)."},
        {[] { history_days("3651"); }, "Days back must be a whole number from 1 to 3650 (not 3651)."},
        {[] { history_days("99999999999999999999"); }, "Days back must be a whole number from 1 to 3650 (not 3651)."},
        {[] { history_days("7d"); }, "Days back must be a whole number from 1 to 3650 (not \"7d\")."},
        {[] { history_days(""); }, "Days back must be a whole number from 1 to 3650 (not \"\")."},
        {[] { history_frame("2m"); }, "Unknown time frame: 2m (one of 5m 15m 30m 1h 4h 1d 1w)"},
        {[] { history_pairs(" , "); }, "No pairs given (ETHUSDT,BTCUSDT)."},
        {[] { history_pairs("ETH/USDT"); }, "Not a pair name: \"ETH/USDT\" (letters and digits, ETHUSDT)"},
        {[] { check_history_days(-1); }, "Days back must be a whole number from 1 to 3650 (not -1)."},
        {[] {
             // The constructor itself refuses the request, so the caller gets the error directly
             // and not through the job's result.
             HistoryRunJob job(HistoryRequest{{"ETHUSDT"}, 5, 0}, HistoryOptions{}, Settings{}, 0.1);
         },
         "Days back must be a whole number from 1 to 3650 (not 0)."},
        {[] {
             // A finished request must already be in upper case; only history_pairs converts what
             // a user typed.
             check_history_request({{"ethusdt"}, 5, 7});
         },
         "Not a pair name: \"ethusdt\" (letters and digits, ETHUSDT)"},
        {[] {
             check_history_request({{"ETHUSDT"}, 2, 7});
         },
         "Unknown time frame: 2"},
        {[] {
             check_history_request({{}, 5, 7});
         },
         "No pairs to download."},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test by itself.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), c.text);
        }
    }
    EXPECT_EQ(history_days(" 365 "), 365);
    EXPECT_EQ(history_frame("5m").code, 5);
    // A frame is found by its name as well as by its short form, and the line below shows that
    // case does not matter.
    EXPECT_EQ(history_frame("Hourly").code, 60);
    EXPECT_EQ(history_frame("1W").code, 7);
    // Spaces are trimmed, letters raised, and a repeated pair is dropped with the first place
    // kept.
    EXPECT_EQ(history_pairs(" ethusdt , BTCUSDT,ETHUSDT"), (std::vector<std::string>{"ETHUSDT", "BTCUSDT"}));
    const TimeFrame& week = history_frame("1w");
    // Weekly candles open on Mondays 00:00 UTC; kT is a Monday.
    EXPECT_EQ(history_span_start(kNow, 7, week), kT - 7 * kDay - (10 * 60 + 30) * 60'000LL);
    // A day earlier at 10:32 rounds down to 10:00, half an hour before kT's time of day.
    EXPECT_EQ(history_span_start(kNow, 1, history_frame("1h")), kT - kDay - 30 * 60'000LL);
}
