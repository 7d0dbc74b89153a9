// The run's candle source against both fakes: source choice, the check at the start
// of a run, the per-pair fetch with its console items and waits, and the start-up probe.

#include <gtest/gtest.h>

#include "core/installation.h"
#include "core/run_control.h"
#include "core/stored_files.h"
#include "fakes/fake_exchange.h"
#include "fakes/fake_feed.h"
#include "market/candle_source.h"
#include "support/test_support.h"

namespace {

using std::chrono::milliseconds;
using Items = std::vector<std::string>;

// Differs from feed_key, so a recorded feed query shows which of the two keys was sent.
const std::string kProbeKey = "probe-key-0123";
// Carries its own newline, so a console item matches only with it, and the "Error n was=" text on
// stdout starts on a fresh line.
const std::string kStars = "*********************\n";
const std::string kPleaseWait = "Please wait ....I am handling the error ...";
const std::string kCheckApi =
    "Check out your API information and internet connection\nMake Sure your API is active ...";
// The three boxes' texts, word for word as the user reads them.
const std::string kStartupBoxText =
    "Cannot connect to broker .... Please make sure you dont face sanctions and you are connected to internet";
// Begins like the start-up text and departs from it only after "Please", so nothing short of
// comparing the whole text tells the two boxes apart.
const std::string kBrokerBoxText =
    "Cannot connect to broker .... Please check out your API information and make sure you are connected to internet";
const std::string kServerBoxText =
    "Cannot connect to Vidadiz' server .... Please check out your API information and make sure you are connected "
    "to internet";

// Runs the real candle code against two local fakes whose addresses are put into the installation.
// The bridge records console items and message boxes, and waits are noted instead of slept. These
// settings are global to the program, so SetUp installs them and TearDown takes them out again for
// each test.
class CandleSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        Installation inst;
        inst.lumora_base_url = feed.base_url();
        inst.binance_base_url = exchange.base_url();
        inst.probe_key = kProbeKey;
        set_installation(inst);
        set_gui_bridge(bridge);
        // The hook notes the milliseconds asked for and answers with wait_answer, read at the
        // moment of the call, so a test can still change it after SetUp. It captures this, which
        // is why TearDown must remove it before the fixture is destroyed.
        set_fetch_wait_for_tests([this](milliseconds d) {
            waits.push_back(d.count());
            return wait_answer;
        });
    }
    // Searches the console items of every test in this fixture for the credentials, so a new test
    // gets that check without asking for it. What goes to stdout is not searched.
    void TearDown() override {
        for (const auto& item : bridge->console())
            for (const auto& secret : {FakeExchange::kKey, FakeExchange::kSecret, kProbeKey, feed_key})
                EXPECT_EQ(item.find(secret), std::string::npos) << "credential on the console: " << item;
        set_fetch_wait_for_tests({});
        set_gui_bridge(nullptr);
        set_installation(Installation{});
    }

    // The source is chosen by the length of api_key, so no other field here selects the exchange.
    Settings exchange_settings(int frame = 60) {
        Settings s;
        s.api_key = FakeExchange::kKey;
        s.api_secret = FakeExchange::kSecret;
        s.time_frame = frame;
        return s;
    }
    // Leaves api_secret unset: the feed's query carries the key alone.
    Settings feed_settings(int frame = 60) {
        Settings s;
        s.api_key = feed_key;
        s.time_frame = frame;
        return s;
    }

    TempWorkdir dir;
    FakeFeed feed;
    FakeExchange exchange;
    std::shared_ptr<RecordingBridge> bridge = std::make_shared<RecordingBridge>();
    std::vector<long long> waits;
    bool wait_answer = true;
    // Its 13 characters stay within the 40 that still select the feed; a replacement longer than
    // that would send the feed tests to the exchange.
    std::string feed_key = "user-feed-key";
};

// A week is 7 * 24 * 60 = 10080 minutes, which is its g_interval but not its code. Looking up
// 10080 as a code must therefore fail: find_time_frame gives null and time_frame throws.
TEST(TimeFrames, WeekIsCodeSevenAndUnknownCodesFail) {
    const TimeFrame& week = time_frame(7);
    EXPECT_STREQ(week.label, "Weekly");
    EXPECT_STREQ(week.exchange_interval, "1w");
    EXPECT_STREQ(week.server_interval, "1w");
    EXPECT_STREQ(week.ta_interval, "1W");
    EXPECT_EQ(week.g_interval, 10080);
    EXPECT_EQ(find_time_frame_by_label("4 Hours")->code, 240);
    ASSERT_EQ(time_frames().size(), 7u);
    // Compares addresses, so the lookup has to return the table's own element, and two frames
    // sharing a label would fail here.
    for (const auto& f : time_frames()) EXPECT_EQ(find_time_frame_by_label(f.label), &f);
    EXPECT_EQ(find_time_frame(10080), nullptr);
    EXPECT_THROW(time_frame(10080), std::invalid_argument);
}

// The border lies between 40 and 41 characters. Backends are compared by address, which works
// because feed_candles() and exchange_candles() each hand out one lasting object.
TEST_F(CandleSourceTest, KeyLengthChoosesTheSource) {
    const std::pair<size_t, const CandleBackend*> cases[] = {
        {0, &feed_candles()}, {40, &feed_candles()}, {41, &exchange_candles()}, {64, &exchange_candles()}};
    for (const auto& [len, backend] : cases) {
        Settings s;
        s.api_key = std::string(len, 'a');
        EXPECT_EQ(&CandleSource(s).backend(), backend) << len;
    }
}

TEST_F(CandleSourceTest, BothSourcesFetchEveryTimeFrameWithItsWireInterval) {
    const std::pair<int, const char*> frames[] = {{5, "5m"},   {15, "15m"},  {30, "30m"}, {60, "1h"},
                                                  {240, "4h"}, {1440, "1d"}, {7, "1w"}};
    for (const auto& [code, wire] : frames) {
        CandleSource ex(exchange_settings(code));
        ASSERT_TRUE(ex.check_candle_source()) << code;
        auto rows = ex.fetch_candles("ETHUSDT");
        ASSERT_TRUE(rows) << code;
        EXPECT_EQ(rows->size(), 500u);
        EXPECT_EQ(exchange.kline_intervals().back(), wire);

        CandleSource fd(feed_settings(code));
        // The pair is given in lower case on purpose: the query below must carry it as BTCUSDT.
        auto candles = fd.fetch_candles("btcusdt");
        ASSERT_TRUE(candles) << code;
        EXPECT_EQ(candles->size(), 2000u);
        EXPECT_EQ(feed.queries().back(),
                  "apikey=" + feed_key + "&pair_sym=BTCUSDT&time_frame=" + wire + "&numbers=2000");
    }
    // After seven frames from both sources nothing was reported and no wait was asked for, so
    // successful fetches are silent.
    EXPECT_TRUE(bridge->console().empty());
    EXPECT_TRUE(bridge->message_boxes().empty());
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(exchange.bad_signatures(), 0);
}

TEST_F(CandleSourceTest, ExchangeCheckOpensTheRunsClientOrShowsTheBrokerBox) {
    CandleSource good(exchange_settings());
    EXPECT_EQ(good.exchange(), nullptr);
    ASSERT_TRUE(good.check_candle_source());
    ASSERT_NE(good.exchange(), nullptr);
    // The ping comes from opening the client, then the signed account request tests key and
    // secret, and the server time is asked last.
    EXPECT_EQ(exchange.paths(), (Items{"/api/v3/ping", "/api/v3/account", "/api/v3/time"}));

    Settings bad = exchange_settings();
    // The ping needs no signature, so this secret gets past it and is refused at the account
    // request. The client opened for the check must not be kept then, hence the null exchange().
    bad.api_secret = std::string(64, 'x');
    CandleSource wrong(bad);
    EXPECT_FALSE(wrong.check_candle_source());
    EXPECT_EQ(wrong.exchange(), nullptr);
    using Box = std::pair<std::string, std::string>;
    EXPECT_EQ(bridge->message_boxes(), (std::vector<Box>{{"Result: ", kBrokerBoxText}}));
}

// An empty list is still a proper answer, so the check passes and prints 0. The request uses the
// installation's probe key instead of the user's, and asks for 1000 rows where a fetch asks for
// 2000.
TEST_F(CandleSourceTest, FeedCheckUsesTheProbeKeyAndPassesOnAnEmptyArray) {
    feed.push_reply({200, "[]"});
    testing::internal::CaptureStdout();
    EXPECT_TRUE(CandleSource(feed_settings()).check_candle_source());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0\n");
    EXPECT_EQ(feed.queries(), Items{"apikey=" + kProbeKey + "&pair_sym=ETHUSDT&time_frame=1h&numbers=1000"});
    EXPECT_TRUE(bridge->message_boxes().empty());
}

// Covers three ways to fail: an error status, JSON that is not a list, and a refused connection.
// The queued replies are used up in order by the first two checks.
TEST_F(CandleSourceTest, FeedCheckFailuresShowTheServerBox) {
    feed.push_reply({500, "oops"});
    feed.push_reply({200, "{\"not\":\"a list\"}"});
    EXPECT_FALSE(CandleSource(feed_settings()).check_candle_source());
    EXPECT_FALSE(CandleSource(feed_settings()).check_candle_source());
    // Starts from a copy of the current installation, so only the feed's address changes.
    Installation inst = *installation();
    inst.lumora_base_url = LoopbackHttp::refused_url();
    set_installation(inst);
    EXPECT_FALSE(CandleSource(feed_settings()).check_candle_source());
    ASSERT_EQ(bridge->message_boxes().size(), 3u);
    for (const auto& box : bridge->message_boxes()) {
        EXPECT_EQ(box.first, "Result: ");
        EXPECT_EQ(box.second, kServerBoxText);
    }
}

// Three attempts are made, with a wait after the first and second only, so the console ends on the
// error without the "Please wait" item. The number printed on stdout runs one ahead of the
// attempt: attempts 1, 2 and 3 print 2, 3 and 4.
TEST_F(CandleSourceTest, ExchangeFetchRetriesThreeTimesWithTwoWaits) {
    CandleSource src(exchange_settings());
    ASSERT_TRUE(src.check_candle_source());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(src.fetch_candles("NOPEUSDT"));
    std::string out = testing::internal::GetCapturedStdout();
    const std::string e = "APIError(code=-1121): Invalid symbol.";
    EXPECT_EQ(bridge->console(), (Items{kStars, e, kPleaseWait, kStars, e, kPleaseWait, kStars, e}));
    EXPECT_EQ(waits, (std::vector<long long>{5000, 5000}));
    for (int n : {2, 3, 4}) EXPECT_NE(out.find(kStars + "Error " + std::to_string(n) + " was=" + e), std::string::npos);
}

TEST_F(CandleSourceTest, ExchangeFetchRecoversOnTheSecondAttempt) {
    // No check has run on this source, so the fetch has to get its client by itself.
    CandleSource src(exchange_settings());
    exchange.fail_klines(1, 502, "<html>Bad gateway</html>");
    auto candles = src.fetch_candles("ETHUSDT");
    ASSERT_TRUE(candles);
    EXPECT_EQ(candles->size(), 500u);
    EXPECT_EQ(bridge->console(), (Items{kStars, "The exchange answered with HTTP status 502", kPleaseWait}));
    EXPECT_EQ(waits, (std::vector<long long>{5000}));
}

// The feed gets two attempts, not three. The first failure waits 5000 ms; the second shows the API
// advice and waits 15000 ms, though no further request follows.
TEST_F(CandleSourceTest, FeedFetchRetriesOnceThenWaitsFifteenSeconds) {
    CandleSource src(feed_settings());
    feed.push_reply({500, "busy"});
    feed.push_reply({200, "<html>"});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(src.fetch_candles("ETHUSDT"));
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(bridge->console().size(), 6u);
    EXPECT_EQ(bridge->console()[1], "Problem in lumora client");
    // Items come in threes: 0 to 2 belong to the first attempt and 3 to 5 to the second. Item 4 is
    // compared by its start only, since the reader's text goes on after it.
    EXPECT_EQ(bridge->console()[4].rfind("Answer is not JSON", 0), 0u);
    EXPECT_EQ(bridge->console()[2], kPleaseWait);
    EXPECT_EQ(bridge->console()[5], kCheckApi);
    EXPECT_EQ(waits, (std::vector<long long>{5000, 15000}));
    EXPECT_EQ(feed.request_count(), 2u);
    EXPECT_EQ(out.rfind("Problem in lumora client\n" + kStars + "Error 2 was=", 0), 0u) << out;
}

// An empty array is a result holding zero candles, not a failure, so it is neither retried nor
// reported. After the 429 the queue is empty and the fake gives its normal 2000 rows.
TEST_F(CandleSourceTest, FeedFetchAcceptsAnEmptyArrayAndRecoversAfterOneFailure) {
    CandleSource src(feed_settings());
    feed.push_reply({200, "[]"});
    auto empty = src.fetch_candles("ETHUSDT");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 0u);

    feed.push_reply({429, ""});
    auto candles = src.fetch_candles("ETHUSDT");
    ASSERT_TRUE(candles);
    EXPECT_EQ(candles->size(), 2000u);
    EXPECT_EQ(bridge->console(), (Items{kStars, "Problem in lumora client", kPleaseWait}));
}

TEST_F(CandleSourceTest, ShutdownDuringAWaitEndsTheFetch) {
    // A false answer means the wait was cut short. The fetch must then give up at once: no second
    // request, and no 15-second wait either.
    wait_answer = false;
    feed.push_reply({500, ""});
    EXPECT_FALSE(CandleSource(feed_settings()).fetch_candles("ETHUSDT"));
    EXPECT_EQ(feed.request_count(), 1u);
    EXPECT_EQ(waits.size(), 1u);
}

TEST_F(CandleSourceTest, RealWaitsAreScaledAndCutShortByShutdown) {
    // An empty function takes the recording hook out, so the real wait runs. With the scale of
    // 0.001 the 5000 and 15000 ms shrink to 5 and 15 ms.
    set_fetch_wait_for_tests({});
    set_fetch_wait_scale_for_tests(0.001);
    feed.push_reply({500, ""});
    feed.push_reply({500, ""});
    EXPECT_FALSE(CandleSource(feed_settings()).fetch_candles("ETHUSDT"));
    EXPECT_EQ(feed.request_count(), 2u);

    // Once shutdown has begun the attempt fails (the transfer is aborted) and no
    // second attempt follows the cut-short wait.
    set_fetch_wait_scale_for_tests(1.0);
    size_t before = bridge->console().size();
    request_shutdown();
    EXPECT_FALSE(CandleSource(feed_settings()).fetch_candles("ETHUSDT"));
    // Undone right after the call, before the expectation, so that later tests do not start in a
    // shutdown.
    reset_shutdown_for_tests();
    // One attempt adds three items: the stars, the error and "Please wait". More than three would
    // mean that a second attempt was made.
    EXPECT_EQ(bridge->console().size(), before + 3);
}

// Stores settings with the key under test, runs the probe on them, and lets the tests read the
// stored file back to see whether the key survived. The connect_id "kept" is a marker showing that
// other fields are left alone.
class StartupProbeTest : public CandleSourceTest {
protected:
    const CandleBackend* probe(const std::string& key) {
        Settings s = exchange_settings();
        s.api_key = key;
        s.connect_id = "kept";
        write_settings(s);
        return &startup_probe(
            s, [this](const std::string& title, const std::string& text) { boxes.emplace_back(title, text); });
    }
    // Filled by the callback given to startup_probe, separately from the boxes the bridge records.
    std::vector<std::pair<std::string, std::string>> boxes;
};

// An exchange that gives no answer says nothing about the key: it stays, with the box.
TEST_F(StartupProbeTest, UnreachableExchangeKeepsTheKeyAndShowsTheBox) {
    Installation inst = *installation();
    inst.binance_base_url = LoopbackHttp::refused_url();
    set_installation(inst);
    testing::internal::CaptureStdout();
    // 41 characters is the shortest key that selects the exchange.
    const std::string key(41, 'k');
    EXPECT_EQ(probe(key), &exchange_candles());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(boxes, (std::vector<std::pair<std::string, std::string>>{{"Result: ", kStartupBoxText}}));
    EXPECT_EQ(read_settings().api_key, key);
    EXPECT_EQ(out.rfind("1-Connecting to client ....\n", 0), 0u) << out;
    EXPECT_NE(out.find("The API key is kept: the exchange gave no answer."), std::string::npos) << out;
}

// An exchange that answers with a refusal (a restricted location, say) clears the key
// once and the data feed takes over.
TEST_F(StartupProbeTest, RefusingExchangeClearsTheKeyOnceAndFallsBackToTheFeed) {
    LoopbackHttp refusing;
    // Matches every GET, so even the unsigned ping is refused. An answer did arrive, and that is
    // what separates this case from the unreachable exchange.
    refusing.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
        res.status = 451;
        res.set_content(R"({"code":0,"msg":"Service unavailable from a restricted location."})", "application/json");
    });
    refusing.start();
    Installation inst = *installation();
    inst.binance_base_url = refusing.base_url();
    set_installation(inst);
    testing::internal::CaptureStdout();
    EXPECT_EQ(probe(std::string(41, 'k')), &feed_candles());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(boxes, (std::vector<std::pair<std::string, std::string>>{{"Result: ", kStartupBoxText}}));
    Settings after = read_settings();
    EXPECT_EQ(after.api_key, "");
    EXPECT_EQ(after.connect_id, "kept");
    EXPECT_EQ(after.api_secret, FakeExchange::kSecret);
    EXPECT_EQ(out.rfind("1-Connecting to client ....\n", 0), 0u) << out;
    EXPECT_NE(out.find("2-Connecting to lumora client ....\n"), std::string::npos) << out;
}

TEST_F(StartupProbeTest, ReachableExchangeKeepsTheKeyAndShortKeysProbeNothing) {
    EXPECT_EQ(probe(FakeExchange::kKey), &exchange_candles());
    EXPECT_EQ(read_settings().api_key, FakeExchange::kKey);
    // The probe asks for ping and time but not for the account, so unlike the check at the start
    // of a run it says nothing about the secret.
    EXPECT_EQ(exchange.paths(), (Items{"/api/v3/ping", "/api/v3/time"}));

    // One character below the border: the exchange gets no request, so its two recorded paths stay
    // two, and the key stays stored.
    EXPECT_EQ(probe(std::string(40, 'k')), &feed_candles());
    EXPECT_EQ(read_settings().api_key, std::string(40, 'k'));
    EXPECT_EQ(exchange.paths().size(), 2u);
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
