#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>
#include <tuple>

#include "core/installation.h"
#include "core/jobs.h"
#include "core/platform.h"
#include "core/run_control.h"
#include "core/stored_files.h"
#include "fakes/fake_exchange.h"
#include "fakes/fake_feed.h"
#include "fakes/fake_relay.h"
#include "fakes/fake_telegram.h"
#include "fakes/fake_tradingview.h"
#include "market/candle_source.h"
#include "market/rate_limits.h"
#include "notify/channels.h"
#include "notify/report_file.h"
#include "signals/all_pairs.h"
#include "signals/analysis.h"
#include "signals/bot.h"
#include "signals/outage.h"
#include "signals/report.h"
#include "signals/scoreboard.h"
#include "support/fixed_clock.h"
#include "support/raw_socket.h"
#include "support/test_support.h"

namespace {

const std::string kToken = "123456:ABC-DEF1234ghIkl-zyx57W2v1u123ew11";
const std::string kChat = "@signals";
const std::string kWorkedReport =
    "Report for ETHUSDT on 5m time frame: \nRSI Over Bought\n\nThree EMA Cross Signal\n  \n";
const std::string kTvLine = "Trading View: {'RECOMMENDATION': 'BUY', 'BUY': 12, 'SELL': 4, 'NEUTRAL': 10}";

// Closes of a candle series, oldest first; highs and lows one above and below.
using Closes = std::vector<double>;

Closes rising(int n = 300) {
    Closes c;
    for (int i = 0; i < n; ++i) c.push_back(100 + 0.5 * i);
    return c;
}
Closes falling(int n = 300) {
    Closes c;
    for (int i = 0; i < n; ++i) c.push_back(400 - 0.5 * i);
    return c;
}
Closes then(Closes c, int k, double step) {
    for (int i = 0; i < k; ++i) c.push_back(c.back() + step);
    return c;
}

CandleSeries series_of(const Closes& closes) {
    CandleSeries s;
    for (double c : closes) {
        s.opens.push_back(c - 0.25);
        s.highs.push_back(c + 1);
        s.lows.push_back(c - 1);
        s.closes.push_back(c);
        s.volumes.push_back(10);
    }
    return s;
}

// A data-feed answer, newest candle first.
std::string feed_json(const Closes& closes) {
    const CandleSeries s = series_of(closes);
    nlohmann::json a = nlohmann::json::array();
    for (size_t i = closes.size(); i-- > 0;)
        a.push_back({{"date", std::to_string(i)},
                     {"open", s.opens[i]},
                     {"high", s.highs[i]},
                     {"low", s.lows[i]},
                     {"close", s.closes[i]},
                     {"sym vol", s.volumes[i]}});
    return a.dump();
}

std::array<int, 16> newest(const Closes& c, const Settings& s) {
    return analyse_pair(series_of(c), s, CandleShape::Sequences).newest_rules();
}

// The first closes, `base` continued by `step`, at which the strategy enters `state` at
// the newest candle.
Closes strategy_entry(const Closes& base, double step, int state, const Settings& settings) {
    for (int k = 1; k < 60; ++k) {
        const Closes c = then(base, k, step);
        if (analyse_pair(series_of(c), settings, CandleShape::Sequences).rules.my_strategy.back() == state) return c;
    }
    ADD_FAILURE() << "no entry found";
    return base;
}

// Every time of day in a text replaced by "T".
std::string no_times(const std::string& s) {
    return std::regex_replace(s, std::regex(R"(\d\d:\d\d:\d\d)"), "T");
}

std::string entry(const std::string& text) {
    return no_times(report_entry("00:00:00", text));
}

class Scan : public ::testing::Test {
protected:
    void SetUp() override {
        Installation inst;
        inst.lumora_base_url = relay.base_url();
        inst.probe_key = "probe-key-0001";
        inst.telegram_base_url = tg.base_url();
        inst.tradingview_base_url = tv.base_url();
        inst.binance_base_url = exchange.base_url();
        set_installation(inst);
        feed.set_probe_key(inst.probe_key);
        rate_limits().clear();
        reset_limit_clocks_for_tests();
        set_gui_bridge(bridge);
        set_fetch_wait_for_tests([](std::chrono::milliseconds) { return true; });
        reset_signal_log();
        settings.final_pair_sym_list = {"ETHUSDT"};
        settings.chained = 1;
        settings.method = kMethodFile;
        settings.advance = {0, 0, 1};
        settings.signal_chane = kChat;
        settings.signal_token = kToken;
        settings.connect_id = "connect-7";
        settings.service_code = "svc-1";
        g_chart_series.set(ChartSeriesSet{});
    }
    void TearDown() override {
        set_gui_bridge(nullptr);
        set_fetch_wait_for_tests({});
        set_fetch_wait_scale_for_tests(1.0);
        reset_limit_clocks_for_tests();
    }

    // One run with the data feed answering the given candles to the scanned pairs in order.
    void run(const std::vector<Closes>& per_pair) {
        feed.push_reply({200, FakeFeed::candles_json(5)});  // the source check's probe
        for (size_t i = 0; i < per_pair.size(); ++i)
            feed.push_reply_for(settings.final_pair_sym_list.at(i), {200, feed_json(per_pair[i])});
        write_settings(settings);
        bot();
    }
    std::string report() const { return no_times(read_file(kReportFile)); }
    PyList log() const { return read_signal_log(); }

    TempWorkdir wd;
    FakeFeed feed;
    FakeRelay relay{feed.base_url()};
    FakeTelegram tg{kToken, {kChat}};
    FakeTradingView tv;
    FakeExchange exchange;
    std::shared_ptr<RecordingBridge> bridge = std::make_shared<RecordingBridge>();
    Settings settings;
};

TEST_F(Scan, FixtureShapesGiveTheRulesTheTestsRelyOn) {
    // Default flags enable R8 (overbought) and R14 (three EMAs).
    const auto r = newest(rising(), settings);
    EXPECT_EQ(r[7], 1);
    EXPECT_EQ(r[13], 1);
    EXPECT_EQ(newest(falling(), settings)[13], -1);
    EXPECT_EQ(newest(falling(), settings)[7], 0);
    for (int v : newest(then(rising(), 2, -4), settings)) EXPECT_EQ(v, 0);
}

TEST_F(Scan, FirstRunScansTheFirstPairThenEveryPairAndOnlyChangesAreRecorded) {
    settings.final_pair_sym_list = {"ETHUSDT", "BTCUSDT", "XRPUSDT"};
    FixedWallClock clock(kFixedTime);
    const std::string hms = local_time_text("%H:%M:%S", kFixedTime);
    testing::internal::CaptureStdout();
    run({rising()});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(feed.request_count(), 2u);
    EXPECT_EQ(read_file(kReportFile), report_entry(hms, kWorkedReport + kTvLine));
    const PyList first = log();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[1], PyValue(zero_record()));
    EXPECT_EQ(first[2], PyValue(zero_record()));
    const auto console = bridge->console();
    ASSERT_FALSE(console.empty());
    const std::string banner = "*********************\nBot starts at: " + hms + "\n*********************";
    EXPECT_EQ(console[0], banner);
    EXPECT_NE(out.find(banner + "\n"), std::string::npos) << out;
    // The window learns that this was the first run, of one pair out of three, and when it ended.
    auto progress = bridge->progress().back();
    EXPECT_TRUE(progress.first_run);
    EXPECT_FALSE(progress.running);
    EXPECT_EQ(progress.total, 1u);
    EXPECT_EQ(progress.configured, 3u);
    EXPECT_EQ(progress.last_end, kFixedTime);
    EXPECT_EQ(progress.scan_list, settings.final_pair_sym_list);

    clock.set(kFixedTime + 300);
    run({rising(), rising(), falling()});
    progress = bridge->progress().back();
    EXPECT_EQ(progress.last_end, kFixedTime + 300);
    EXPECT_FALSE(progress.first_run);
    EXPECT_EQ(progress.total, 3u);
    EXPECT_EQ(progress.configured, 3u);
    run({rising(), rising(), falling()});
    const std::string btc = "Report for BTCUSDT on 5m time frame: \nRSI Over Bought\n\nThree EMA Cross Signal\n  \n";
    const std::string xrp = "Report for XRPUSDT on 5m time frame: \n\nThree EMA Cross Signal\n  \n";
    EXPECT_EQ(report(), entry(kWorkedReport + kTvLine) + entry(btc + kTvLine) + entry(xrp + kTvLine));
    int banners = 0;
    for (const auto& item : bridge->console()) banners += item.find("Bot starts at") != std::string::npos;
    EXPECT_EQ(banners, 1);
    EXPECT_EQ(gg_closes.get()->pair, "XRPUSDT");
    EXPECT_EQ(g_horizontal_table.get()->keys.size(), kTimeTableLength);
    EXPECT_EQ(g_horizontal_table.get()->g_interval, 5);

    // The log as Python reads it.
    const std::string py = run_python("import pickle,sys; v=pickle.load(sys.stdin.buffer); print(v[0]); print(v[2])",
                                      read_file(kSignalLogFile));
    EXPECT_EQ(py,
              "['ETHUSDT', 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 'NOT']\n"
              "['XRPUSDT', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 'NOT']\n");
}

// The worked example: the TradingView query fails, so the text ends in an empty line.
TEST_F(Scan, FailedTradingViewQueryGivesTheEmptyTextAndOnlyTheFileSends) {
    tv.set_raw_reply(200, "not json");
    testing::internal::CaptureStdout();
    run({rising()});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error is:"), std::string::npos);
    EXPECT_EQ(report(), entry(kWorkedReport));
    const auto console = bridge->console();
    ASSERT_GE(console.size(), 3u);
    EXPECT_EQ(console[console.size() - 2], "*********************\nRecording on Report.txt ...");
    EXPECT_EQ(console.back(), "Message is:  \n " + kWorkedReport);
    EXPECT_NE(out.find("*********************\nRecording on Report.txt ...\n" + kWorkedReport), std::string::npos);

    // Telegram and the relay need the TradingView line: their report waits for the next run.
    for (int method : {kMethodTelegram, kMethodRelay}) {
        reset_signal_log();
        settings.method = method;
        run({rising()});
        EXPECT_EQ(log()[0], PyValue(zero_record()));
    }
    EXPECT_TRUE(tg.calls().empty());
    EXPECT_TRUE(relay.notifications().empty());
    tv.clear_raw_reply();
    run({rising()});
    run({rising()});
    EXPECT_EQ(relay.texts(), std::vector<std::string>{kWorkedReport + kTvLine});
    EXPECT_EQ(log()[0], PyValue(new_signal_record("ETHUSDT", newest(rising(), settings))));
}

TEST_F(Scan, ChannelsAndTheTradingViewFilter) {
    struct Case {
        const char* name;
        int method, advance2;
        double recommend_all;  // 0.3 gives BUY, 0.8 STRONG_BUY
        size_t telegram, relay;
        const char* tv_text;  // the report's last line
    };
    const std::string strong = "Trading View: {'RECOMMENDATION': 'STRONG_BUY', 'BUY': 12, 'SELL': 4, 'NEUTRAL': 10}";
    const Case cases[] = {
        {"telegram, all", kMethodTelegram, 1, 0.3, 1, 0, kTvLine.c_str()},
        {"relay, all", kMethodRelay, 1, 0.3, 0, 1, kTvLine.c_str()},
        {"telegram, strong only, BUY", kMethodTelegram, 2, 0.3, 0, 0, " "},
        {"relay, strong only, BUY", kMethodRelay, 2, 0.3, 0, 0, " "},
        {"telegram, strong only, STRONG_BUY", kMethodTelegram, 2, 0.8, 1, 0, strong.c_str()},
        {"relay, no TradingView", kMethodRelay, 0, 0.3, 0, 0, " "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_signal_log();
        tv.set_row("BINANCE:ETHUSDT", FakeTradingView::row_with_recommendation(c.recommend_all));
        settings.method = c.method;
        settings.advance[2] = c.advance2;
        const size_t tg_before = tg.delivered().size(), relay_before = relay.texts().size();
        run({rising()});
        const std::string message = kWorkedReport + c.tv_text;
        EXPECT_EQ(tg.delivered().size() - tg_before, c.telegram);
        EXPECT_EQ(relay.texts().size() - relay_before, c.relay);
        if (c.telegram) {
            EXPECT_EQ(tg.delivered().back(), message);
        }
        if (c.relay) {
            const auto note = relay.notifications().back();
            EXPECT_EQ(note.fields, (std::vector<std::pair<std::string, std::string>>{
                                       {"id", "connect-7"}, {"text", message}, {"code", "svc-1"}}));
        }
        EXPECT_EQ(log()[0], PyValue(new_signal_record("ETHUSDT", newest(rising(), settings))));
    }
    EXPECT_FALSE(std::filesystem::exists(kReportFile));

    // The file channel records whatever the filter let through: here a single blank.
    reset_signal_log();
    settings.method = kMethodFile;
    settings.advance[2] = 2;
    tv.set_row("BINANCE:ETHUSDT", FakeTradingView::row_with_recommendation(0.3));
    run({rising()});
    EXPECT_EQ(report(), entry(kWorkedReport + " "));
}

TEST_F(Scan, ExactlyOneReportPerNewSignalAcrossRuns) {
    const Closes zero = then(rising(), 2, -4);
    const std::vector<Closes> runs = {rising(), rising(), falling(), falling(), zero, zero, rising(), rising()};
    for (const auto& c : runs) run({c});
    const std::string down = "Report for ETHUSDT on 5m time frame: \n\nThree EMA Cross Signal\n  \n" + kTvLine;
    EXPECT_EQ(report(), entry(kWorkedReport + kTvLine) + entry(down) + entry(kWorkedReport + kTvLine));
    EXPECT_EQ(feed.request_count(), 2 * runs.size());
}

TEST_F(Scan, MovedAndAddedPairsCountAsChanged) {
    settings.final_pair_sym_list = {"ETHUSDT", "BTCUSDT"};
    run({rising()});
    run({rising(), rising()});
    settings.final_pair_sym_list = {"BTCUSDT", "ETHUSDT", "XRPUSDT"};
    run({rising(), rising(), rising()});
    run({rising(), rising(), rising()});
    const std::string report_text = report();
    int entries = 0;
    for (size_t pos = 0; (pos = report_text.find("PC time:", pos)) != std::string::npos; ++pos) ++entries;
    EXPECT_EQ(entries, 5);  // ETH, BTC, then all three again after the reorder and growth
    const PyList l = log();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[2].as_list()[0].as_str(), "XRPUSDT");
}

TEST_F(Scan, ChainedModeSendsTheStrategyEntryOnce) {
    settings.chained = 0;
    settings.method = kMethodTelegram;
    auto entering = [&](const Closes& base, double step, int state) {
        return strategy_entry(base, step, state, settings);
    };
    const Closes buy = entering(falling(), 2, 1);
    FixedWallClock clock(kFixedTime);
    run({buy});
    run({buy});
    ASSERT_EQ(tg.delivered().size(), 1u);
    EXPECT_EQ(tg.delivered()[0], "Buy Signal:\nMy Strategy Has Been Activated for ETHUSDT at " +
                                     local_time_text("%H:%M:%S", kFixedTime) + " ");
    const auto console = bridge->console();
    EXPECT_NE(
        std::find(console.begin(), console.end(), "*********************\nSending to telegram bot.... Please wait ..."),
        console.end());

    // A state reached at an earlier candle is not reported, even on a changed record.
    reset_signal_log();
    run({rising()});
    EXPECT_EQ(tg.delivered().size(), 1u);

    settings.indicator = {};
    settings.indicator[kFlagEma] = 1;
    const Closes sell = entering(rising(), -2, -1);
    clock.set(kFixedTime + 3600);
    run({sell});
    ASSERT_EQ(tg.delivered().size(), 2u);
    EXPECT_EQ(tg.delivered()[1], "Sell Signal:\nMy Strategy Has Been Activated for ETHUSDT at " +
                                     local_time_text("%H:%M:%S", kFixedTime + 3600) + " ");

    // The file channel in this mode announces on standard output without the star line and the message.
    reset_signal_log();
    settings.method = kMethodFile;
    testing::internal::CaptureStdout();
    run({sell});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\nRecording on Report.txt ...\n"), std::string::npos) << out;
    size_t star_lines = 0;
    for (size_t pos = 0; (pos = out.find("*********************", pos)) != std::string::npos; ++pos) ++star_lines;
    EXPECT_EQ(star_lines, 2u) << out;  // the start banner's only
    EXPECT_EQ(out.find("Has Been Activated"), std::string::npos) << out;
    EXPECT_EQ(report(), entry("Sell Signal:\nMy Strategy Has Been Activated for ETHUSDT at T "));
}

TEST_F(Scan, ChartSeriesSetGoesOnlyToTheChartPair) {
    settings.final_pair_sym_list = {"ETHUSDT", "BTCUSDT"};
    bridge->set_chart_pair("BTCUSDT");
    run({rising()});
    EXPECT_FALSE(g_chart_series.get()->g_load);
    EXPECT_EQ(bridge->chart_refreshes(), 0);
    run({falling(), rising(200)});
    const auto set = g_chart_series.get();
    EXPECT_TRUE(set->g_load);
    EXPECT_EQ(set->pair, "BTCUSDT");
    EXPECT_EQ(set->g_closes, rising(200));
    EXPECT_EQ(set->g_my_strategy_data.size(), 200u);
    EXPECT_EQ(bridge->chart_refreshes(), 1);
    bridge->set_chart_pair("DOGEUSDT");
    run({rising(), rising()});
    EXPECT_EQ(g_chart_series.get(), set);
    EXPECT_EQ(bridge->chart_refreshes(), 1);
}

// Every pair's candles of a run reach the all-pairs scores through the bridge, each pair
// scored again only when the feed names a new newest candle.
TEST_F(Scan, EveryPairsCandlesFeedTheAllPairsScoresOncePerNewCandle) {
    settings.final_pair_sym_list = {"AAAUSDT", "BBBUSDT", "CCCUSDT"};
    const auto after = [&](const std::vector<Closes>& per_pair) {
        run(per_pair);
        all_pairs_job().wait_idle();
        const auto shown = bridge->all_pairs();
        return shown.empty() ? nullptr : shown.back();
    };
    auto scores = after({rising()});  // the first run scans the first pair only
    ASSERT_TRUE(scores);
    ASSERT_EQ(scores->pairs.size(), 1u);
    scores = after({rising(), falling(), rising(250)});
    ASSERT_EQ(scores->pairs.size(), 3u);
    EXPECT_EQ(scores->pairs[2].pair, "CCCUSDT");
    EXPECT_EQ(scores->candles, 850);
    EXPECT_EQ(scores->rescored, 2);  // AAAUSDT's newest candle is the one already scored
    EXPECT_EQ(scores->time_frame, "5m");
    ASSERT_EQ(scores->pooled.size(), kScoreHorizons.size());
    for (size_t k = 0; k < kScoreHorizons.size(); ++k) {
        int pooled = 0;
        for (const PairScoreboards& p : scores->pairs) pooled += p.boards[k].baseline.buys.scored;
        EXPECT_EQ(scores->pooled[k].baseline.buys.scored, pooled);
        EXPECT_EQ(pooled, 850 - 3 * kScoreHorizons[k]);
    }
    EXPECT_EQ(after({rising(), falling(), rising(250)})->rescored, 0);
    EXPECT_EQ(after({rising(), falling(301), rising(250)})->rescored, 1);
}

TEST_F(Scan, APairWhoseFetchFailedIsSkippedAndTheRunGoesOn) {
    settings.final_pair_sym_list = {"ETHUSDT", "BTCUSDT"};
    run({rising()});
    const PyValue eth = log()[0];
    feed.push_reply({200, FakeFeed::candles_json(5)});
    feed.push_reply_for("ETHUSDT", {500, ""});
    feed.push_reply_for("ETHUSDT", {500, ""});
    feed.push_reply_for("BTCUSDT", {200, feed_json(falling())});
    write_settings(settings);
    bot();
    EXPECT_EQ(log()[0], eth);
    EXPECT_EQ(log()[1].as_list()[0].as_str(), "BTCUSDT");
    EXPECT_EQ(gg_closes.get()->pair, "BTCUSDT");
}

// The outage watch takes the end of each run from the wall clock: candles that stay away
// for the set time are told once, from the run that began the outage, and their return
// with how long they were away.
TEST_F(Scan, AnOutageIsToldWithTheTimesOfItsRuns) {
    outage_watch().reset();
    FixedWallClock clock(kFixedTime);
    for (int minutes : {0, 5, 10, 15}) {
        clock.set(kFixedTime + minutes * 60);
        feed.push_reply({200, FakeFeed::candles_json(5)});  // the source check passes
        feed.push_reply_for("ETHUSDT", {500, ""});          // and every attempt at the pair fails
        feed.push_reply_for("ETHUSDT", {500, ""});
        write_settings(settings);
        bot();
    }
    clock.set(kFixedTime + 20 * 60);
    run({rising()});
    outage_watch().reset();
    std::vector<std::string> told;
    for (const auto& item : bridge->console())
        if (item.find("Vidadiz Crypto Bot: ") != std::string::npos) told.push_back(item);
    ASSERT_EQ(told.size(), 2u);
    const std::string host = host_of(relay.base_url());
    const std::string since = "*********************\nVidadiz Crypto Bot: no candles from " + host + " since " +
                              local_hm(kFixedTime) + " (4 runs failed): ";
    EXPECT_TRUE(told[0].starts_with(since)) << told[0];
    EXPECT_EQ(told[1], "*********************\nVidadiz Crypto Bot: candles from " + host + " are back at " +
                           local_hm(kFixedTime + 20 * 60) + " after 20 minutes");
}

// Every delivery fault, in both modes: a failure that may pass leaves the record
// unstored and the report is delivered exactly once when the fault has cleared; a refusal
// that needs the user stores the record (nothing is offered again). Either is said once.
TEST_F(Scan, DeliveryFaultsOfferTheReportAgainUntilItIsDeliveredOnce) {
    LoopbackHttp gone;
    gone.start();
    const std::string dead = gone.base_url();
    gone.stop();
    const std::string telegram_url = installation()->telegram_base_url;
    auto set_telegram_url = [](const std::string& url) {
        Installation inst = *installation();
        inst.telegram_base_url = url;
        set_installation(inst);
    };
    struct Fault {
        const char* name;
        int method;
        std::function<void()> on, off;
        bool offered_again;
        const char* said;  // part of the one console line
    };
    const Fault faults[] = {
        {"relay answers 500", kMethodRelay, [&] { relay.set_status(500); }, [&] { relay.set_status(200); }, true,
         "answered HTTP 500"},
        {"Telegram refused", kMethodTelegram, [&] { set_telegram_url(dead); }, [&] { set_telegram_url(telegram_url); },
         true, "Telegram could not be reached"},
        {"Telegram 429", kMethodTelegram, [&] { tg.flood(1, 3600); }, [&] { rate_limits().clear(); }, true,
         "answered HTTP 429"},
        {"Telegram 502", kMethodTelegram, [&] { tg.fail_next(1000, 502); }, [&] { tg.fail_next(0, 0); }, true,
         "HTTP 502"},
        {"Telegram 401", kMethodTelegram, [&] { settings.signal_token = "999999:WrongTokenWrongToken"; },
         [&] { settings.signal_token = kToken; }, false, "\"Bot Token\""},
        {"Telegram 400", kMethodTelegram, [&] { settings.signal_chane = "@nobody"; },
         [&] { settings.signal_chane = kChat; }, false, "\"Channel Chat ID\""},
        {"TradingView fails", kMethodTelegram, [&] { tv.set_raw_reply(500, "{}"); }, [&] { tv.clear_raw_reply(); },
         true, "TradingView gave no recommendation"},
        {"report file fails", kMethodFile, [&] { std::filesystem::create_directory(kReportFile); },
         [&] { std::filesystem::remove(kReportFile); }, true, "Report.txt could not be written"},
    };
    const Closes buy = strategy_entry(falling(), 2, 1, settings);
    for (int chained : {1, 0}) {
        for (const Fault& f : faults) {
            SCOPED_TRACE(std::string(f.name) + (chained ? ", single" : ", chained"));
            reset_delivery_streaks();
            rate_limits().clear();
            std::error_code ec;
            std::filesystem::remove(kReportFile, ec);
            reset_signal_log();
            settings.chained = chained;
            settings.method = f.method;
            const Closes closes = chained ? rising() : buy;
            auto delivered = [&] {
                if (f.method == kMethodTelegram) return tg.delivered().size();
                if (f.method == kMethodRelay) return relay.texts().size();
                const std::string text = std::filesystem::is_regular_file(kReportFile) ? report() : "";
                size_t n = 0;
                for (size_t pos = 0; (pos = text.find("PC time:", pos)) != std::string::npos; ++pos) ++n;
                return n;
            };
            const size_t before = delivered();
            const size_t items_before = bridge->console().size();
            f.on();
            run({closes});
            run({closes});
            EXPECT_EQ(delivered(), before);
            const PyValue record(new_signal_record("ETHUSDT", newest(closes, settings)));
            EXPECT_EQ(log()[0], f.offered_again ? PyValue(zero_record()) : record);
            f.off();
            run({closes});
            run({closes});
            EXPECT_EQ(delivered(), before + (f.offered_again ? 1 : 0));
            EXPECT_EQ(log()[0], record);
            size_t said = 0;
            const auto items = bridge->console();
            for (size_t k = items_before; k < items.size(); ++k)
                if (items[k].find(f.said) != std::string::npos) ++said;
            EXPECT_EQ(said, 1u);
        }
    }
}

// A channel that failed is not tried again in the same run: the pairs after it keep
// their records when a report of theirs was due, and store them when nothing was.
TEST_F(Scan, AChannelThatFailedWaitsForTheNextRunAndTheRunGoesOn) {
    settings.final_pair_sym_list = {"ETHUSDT", "BTCUSDT", "XRPUSDT"};
    settings.method = kMethodRelay;
    run({rising()});  // the first run scans ETHUSDT only
    ASSERT_EQ(relay.texts().size(), 1u);
    relay.set_status(500);
    const Closes zero = then(rising(), 2, -4);
    run({rising(), rising(), zero});
    EXPECT_EQ(relay.requests(), 2);  // BTCUSDT's failed; XRPUSDT's was not tried
    EXPECT_EQ(log()[1], PyValue(zero_record()));
    EXPECT_EQ(log()[2], PyValue(new_signal_record("XRPUSDT", newest(zero, settings))));
    relay.set_status(200);
    run({rising(), rising(), zero});
    EXPECT_EQ(relay.texts().size(), 2u);
    EXPECT_EQ(log()[1], PyValue(new_signal_record("BTCUSDT", newest(rising(), settings))));
}

// A run in which no record changed leaves Log.p alone: same bytes, same modification time.
TEST_F(Scan, ARunWithoutAChangedRecordDoesNotWriteTheSignalLog) {
    settings.final_pair_sym_list = {"ETHUSDT", "BTCUSDT"};
    run({rising()});
    run({rising(), falling()});
    const std::string bytes = read_file(kSignalLogFile);
    // Whole seconds: every file system keeps them exactly (Windows counts 100 ns steps).
    const std::filesystem::file_time_type old_time = std::chrono::floor<std::chrono::seconds>(
        std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
    std::filesystem::last_write_time(kSignalLogFile, old_time);
    run({rising(), falling()});
    EXPECT_EQ(read_file(kSignalLogFile), bytes);
    EXPECT_EQ(std::filesystem::last_write_time(kSignalLogFile), old_time);
    run({rising(), rising()});
    EXPECT_NE(read_file(kSignalLogFile), bytes);
}

TEST_F(Scan, ExchangeSourceAddsBalanceAndOpenOrders) {
    settings.api_key = FakeExchange::kKey;
    settings.api_secret = FakeExchange::kSecret;
    settings.advance = {1, 1, 1};
    exchange.set_usdt("12.00000000", "0.50000000");
    exchange.set_open_orders(R"([{"symbol":"ETHUSDT","orderId":1,"price":"0.1","isWorking":true}])");
    write_settings(settings);
    bot();
    EXPECT_EQ(report(), entry("Report for ETHUSDT on 5m time frame: \nRSI Over Bought\n\nThree EMA Cross Signal\n"
                              "\nAccount balance is:   12.5  USDT\n Open orders are:  [{'symbol': 'ETHUSDT', "
                              "'orderId': 1, 'price': '0.1', 'isWorking': True}]\n" +
                              kTvLine));
}

TEST_F(Scan, EmptyScanListInitialisesAnEmptyLog) {
    settings.final_pair_sym_list = {};
    run({});
    run({});
    EXPECT_TRUE(log().empty());
    EXPECT_FALSE(std::filesystem::exists(kReportFile));
}

TEST(TimeTable, KeysStepBackByTheFrameFromTheLocalWallClock) {
    FixedWallClock clock(kFixedTime);
    const TimeTable week = time_table(7);
    EXPECT_EQ(week.g_interval, 10080);
    ASSERT_EQ(week.keys.size(), kTimeTableLength);
    EXPECT_EQ(week.keys[0] - week.keys[1], 10080 * 60);
    const TimeTable five = time_table(5);
    EXPECT_EQ(five.keys[1999], five.keys[0] - 1999 * 300);
    EXPECT_EQ(five.keys[0], kFixedTime + local_utc_offset(kFixedTime));
    EXPECT_EQ(week.keys[0], five.keys[0]);
}

}  // namespace

// A run whose pairs are fetched several at a time reports, stores and writes exactly what
// a run fetching one pair at a time does, in the same order, whatever order the answers
// arrive in.
struct PairScript {
    std::string pair;
    std::vector<FeedReply> replies;  // in the order the pair's attempts get them
};
struct ScriptedRun {
    const char* name;
    int method;
    std::vector<PairScript> pairs;
    bool overlapping = false;            // answers slow enough that eight connections must overlap
    int report_ms = 0;                   // TradingView's answers held back this long (a slow report step)
    const char* paused_after = nullptr;  // a pair all of whose items come before the pause line
};

// What one run leaves behind, times of day removed.
struct RunTrace {
    std::string log, report, out, failure;
    std::vector<std::string> console, relay, telegram;
    int chart_refreshes = 0;
    int most_at_once = 0;  // requests the feed answered at one time
};

class ScanConcurrency : public Scan {
protected:
    RunTrace scripted_run(const ScriptedRun& c, int connections) {
        Installation inst = *installation();
        inst.scan_connections = connections;
        set_installation(inst);
        std::filesystem::remove(kReportFile);
        reset_signal_log();
        feed.forget_replies();  // what an earlier case's run left unasked
        settings.method = c.method;
        settings.final_pair_sym_list.clear();
        for (const auto& p : c.pairs) settings.final_pair_sym_list.push_back(p.pair);
        run({falling()});  // the first run after start: the first pair only

        auto recorder = std::make_shared<RecordingBridge>();
        recorder->set_chart_pair(c.pairs.at(c.pairs.size() / 2).pair);
        set_gui_bridge(recorder);
        const size_t relayed = relay.texts().size(), sent = tg.delivered().size();
        feed.push_reply({200, FakeFeed::candles_json(5)});  // the source check's probe
        for (const auto& p : c.pairs)
            for (const auto& reply : p.replies) feed.push_reply_for(p.pair, reply);
        feed.reset_most_at_once();
        tv.set_latency(c.report_ms);
        RunTrace t;
        testing::internal::CaptureStdout();
        try {
            bot();
        } catch (const std::exception& e) {
            t.failure = e.what();
        }
        t.out = no_times(testing::internal::GetCapturedStdout());
        t.log = read_file(kSignalLogFile);
        t.report = std::filesystem::exists(kReportFile) ? report() : "";
        for (const auto& item : recorder->console()) t.console.push_back(no_times(item));
        const auto texts = relay.texts();
        t.relay.assign(texts.begin() + static_cast<std::ptrdiff_t>(relayed), texts.end());
        const auto delivered = tg.delivered();
        t.telegram.assign(delivered.begin() + static_cast<std::ptrdiff_t>(sent), delivered.end());
        t.chart_refreshes = recorder->chart_refreshes();
        t.most_at_once = feed.most_at_once();
        return t;
    }
};

TEST_F(ScanConcurrency, SameOutputAsOnePairAtATime) {
    const std::string up = feed_json(rising()), down = feed_json(falling()), turn = feed_json(then(rising(), 2, -4));
    const std::vector<std::string> names = {"ETHUSDT", "BTCUSDT", "XRPUSDT", "ETCUSDT", "BCHUSDT",
                                            "LTCUSDT", "ADAUSDT", "DOTUSDT", "SOLUSDT", "TRXUSDT"};
    // Ten pairs whose answers arrive in the reverse of list order.
    std::vector<PairScript> reversed;
    for (size_t i = 0; i < names.size(); ++i)
        reversed.push_back({names[i],
                            {{200,
                              i % 3 == 0   ? up
                              : i % 3 == 1 ? down
                                           : turn,
                              static_cast<int>(30 * (names.size() - i))}}});
    // Many more pairs than the fetcher looks ahead, on short series; a signal at every
    // fiftieth. (Every pair rewrites the signal log, so the run's cost grows with the square
    // of the pairs; 500 took minutes under Wine.)
    const std::string short_turn = feed_json(then(rising(60), 2, -4)), short_up = feed_json(rising(60));
    std::vector<PairScript> many_pairs;
    for (int i = 0; i < 150; ++i)
        many_pairs.push_back({"P" + std::to_string(i) + "USDT", {{200, i % 50 ? short_turn : short_up}}});
    const ScriptedRun cases[] = {
        {"answers in reverse order, relay", kMethodRelay, reversed, true},
        {"150 pairs, report file", kMethodFile, many_pairs},
        {"answers in reverse order, Telegram", kMethodTelegram, reversed, true},
        {"retries, a pair that fails every attempt, a malformed answer, report file",
         kMethodFile,
         {{"ETHUSDT", {{200, up, 120}}},
          {"BTCUSDT", {{500, "", 80}, {200, down}}},
          {"XRPUSDT", {{500, ""}, {502, "", 60}}},
          {"ETCUSDT", {{200, "[{\"open\":", 0}, {200, turn, 40}}},
          {"BCHUSDT", {{200, up}}},
          {"LTCUSDT", {{404, "", 90}, {200, down}}},
          {"ADAUSDT", {{200, turn, 10}}}}},
        {"a pair whose candles cannot be analysed ends the run there",
         kMethodFile,
         {{"ETHUSDT", {{200, down, 50}}},
          {"BTCUSDT", {{500, ""}, {200, up, 30}}},
          {"XRPUSDT", {{200, feed_json(rising(5))}}},
          {"ETCUSDT", {{200, down}}},
          {"BCHUSDT", {{500, ""}, {500, ""}}}}},
        {"the same pair twice",
         kMethodRelay,
         {{"ETHUSDT", {{200, up, 40}, {200, up}}}, {"BTCUSDT", {{200, down}}}, {"ETHUSDT", {}}}},
        // The feed pauses after the second pair's answer, which arrives while the run still
        // reports the first pair: the pause line comes with the second pair's items.
        {"a 429 in the middle",
         kMethodFile,
         {{"ETHUSDT", {{200, up}}},
          {"BTCUSDT", {{429, "", 100, "1"}, {200, down}}},
          {"XRPUSDT", {{200, turn}}},
          {"ETCUSDT", {{200, up}}},
          {"BCHUSDT", {{200, down}}}},
         false,
         400,
         "ETHUSDT"},
    };
    for (const ScriptedRun& c : cases) {
        SCOPED_TRACE(c.name);
        const RunTrace one = scripted_run(c, 1);
        const RunTrace many = scripted_run(c, 8);
        EXPECT_EQ(many.log, one.log);
        EXPECT_EQ(many.report, one.report);
        EXPECT_EQ(many.out, one.out);
        EXPECT_EQ(many.console, one.console);
        EXPECT_EQ(many.relay, one.relay);
        EXPECT_EQ(many.telegram, one.telegram);
        EXPECT_EQ(many.failure, one.failure);
        EXPECT_EQ(many.chart_refreshes, one.chart_refreshes);
        EXPECT_EQ(one.most_at_once, 1);
        if (c.overlapping) {
            EXPECT_GE(many.most_at_once, 4);  // the fetches did overlap
        }
        if (c.paused_after) {
            // The pause arrives while the earlier pair is still being reported, in either
            // run; its line still waits until the run reaches the pair it came with.
            const std::string report_of = std::string("Report for ") + c.paused_after;
            for (const RunTrace* t : {&one, &many}) {
                const auto& items = t->console;
                const auto pause = std::find_if(items.begin(), items.end(), [](const std::string& item) {
                    return item.find("no request goes to it") != std::string::npos;
                });
                const auto report = std::find_if(items.begin(), items.end(), [&](const std::string& item) {
                    return item.find(report_of) != std::string::npos;
                });
                ASSERT_NE(pause, items.end());
                ASSERT_NE(report, items.end());
                EXPECT_GT(pause - items.begin(), report - items.begin());
            }
        }
        // Something happened worth comparing.
        EXPECT_FALSE(one.console.empty());
        EXPECT_FALSE(one.report.empty() && one.relay.empty() && one.telegram.empty());
    }
}

// The exchange's rate limit: after a 429 no request goes to the exchange until its
// Retry-After has passed, the console says so once, and the pair that got it is
// fetched again after the pause like after any failed attempt.
TEST_F(Scan, ExchangeRateLimitHoldsEveryRequestToItUntilRetryAfter) {
    settings.api_key = FakeExchange::kKey;
    settings.api_secret = FakeExchange::kSecret;
    settings.final_pair_sym_list = {"ETHUSDT", "BTCUSDT", "ETCUSDT", "BCHUSDT", "XRPUSDT"};
    write_settings(settings);
    Installation inst = *installation();
    inst.scan_connections = 2;  // two requests at a time: the later pairs are sent after the 429
    set_installation(inst);
    bot();  // the first run: the first pair only
    exchange.limit_klines(1, 429, 1);
    bot();
    const auto calls = exchange.klines_calls();
    ASSERT_GE(calls.size(), 7u);  // 1 + 5 + the retry (+ one sent beside the 429 and made again after the pause)
    const auto limited = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.status == 429; });
    ASSERT_NE(limited, calls.end());
    // The request sent beside it may arrive just after the answer; none comes later in the pause.
    int later = 0;
    for (const auto& c : calls) {
        const auto after = c.arrived - limited->answered;
        if (after <= std::chrono::milliseconds(100)) continue;
        EXPECT_GE(after, std::chrono::seconds(1));
        ++later;
    }
    EXPECT_GE(later, 3);
    int pauses = 0, failures = 0;
    for (const auto& item : bridge->console()) {
        pauses +=
            item.find("answered HTTP 429 (too many requests): no request goes to it for 1 s") != std::string::npos;
        failures += item ==
                    "APIError(code=-1003): Too much request weight used; current limit is 6000 request weight "
                    "per 1 MINUTE.";
    }
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(failures, 1);
    const PyList records = log();
    ASSERT_EQ(records.size(), 5u);
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].as_list()[0].as_str(), settings.final_pair_sym_list[i]);  // every pair was scanned
}

// Shutdown during a run ends it at once, with every pair's fetch still open: nothing
// waits for the slow answers, nothing more is stored.
TEST_F(Scan, ShutdownAbortsEveryOpenFetch) {
    settings.final_pair_sym_list = {"ETHUSDT", "BTCUSDT", "XRPUSDT", "ETCUSDT"};
    run({rising()});
    const PyList before = log();
    feed.push_reply({200, FakeFeed::candles_json(5)});
    for (const auto& pair : settings.final_pair_sym_list) feed.push_reply_for(pair, {200, feed_json(falling()), 4000});
    feed.reset_most_at_once();
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        request_shutdown();
    });
    const auto start = std::chrono::steady_clock::now();
    bot();
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    reset_shutdown_for_tests();
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(log(), before);
    EXPECT_EQ(feed.most_at_once(), 4);
}

TEST(ScanPace, ARunLongerThanAQuarterOfACandleSaysSoWithItsSlowestHost) {
    struct Case {
        double seconds;
        int minutes;
        const char* label;
        const char* host;
        const char* line;
    };
    const Case cases[] = {
        {75.0, 5, "5m", "https://api.binance.com", ""},  // exactly a quarter is in time
        {75.2, 5, "5m", "https://api.binance.com",
         "This scan run took 75.2 s, more than a quarter of a 5m candle; slowest host: https://api.binance.com "
         "(1.9 s per answer)."},
        {901, 60, "1h", "", "This scan run took 901.0 s, more than a quarter of a 1h candle."},
        {3000, 10080, "1W", "http://127.0.0.1:8080", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(pace_line(c.seconds, c.minutes, c.label, c.host, 1.94), c.line);
    // What the time went to: the waits, largest first, before the slowest host.
    EXPECT_EQ(pace_line(190.0, 5, "5m", "https://api.binance.com", 0.4,
                        {{kWaitPauses, 150.04}, {kWaitWeight, 20.0}, {"Telegram's flood control", 0.01}}),
              "This scan run took 190.0 s, more than a quarter of a 5m candle; waiting: 150.0 s on Retry-After pauses, "
              "20.0 s on the request-weight limit; slowest host: https://api.binance.com (0.4 s per answer).");
}

// The exchange source the same way: balance and open orders in every report, answers
// held back 40 ms each so that the fetches overlap.
TEST_F(ScanConcurrency, ExchangeSourceSameOutputAsOnePairAtATime) {
    settings.api_key = FakeExchange::kKey;
    settings.api_secret = FakeExchange::kSecret;
    settings.advance = {1, 1, 0};
    settings.final_pair_sym_list = {"ETHUSDT", "BTCUSDT", "ETCUSDT", "BCHUSDT", "XRPUSDT"};
    exchange.set_latency(40);
    auto scan_twice = [&](int connections) {
        Installation inst = *installation();
        inst.scan_connections = connections;
        set_installation(inst);
        std::filesystem::remove(kReportFile);
        reset_signal_log();
        write_settings(settings);
        auto recorder = std::make_shared<RecordingBridge>();
        set_gui_bridge(recorder);
        bot();
        bot();
        std::vector<std::string> console;
        for (const auto& item : recorder->console()) console.push_back(no_times(item));
        return std::make_tuple(read_file(kSignalLogFile), report(), console);
    };
    const auto one = scan_twice(1);
    const auto many = scan_twice(8);
    EXPECT_EQ(many, one);
    EXPECT_NE(std::get<1>(one).find("Report for XRPUSDT"), std::string::npos);
}

namespace {

// A line of the rate limits: a pause or a weight wait.
bool is_limit_line(const std::string& item) {
    return item.find(" answered HTTP 4") != std::string::npos ||
           item.find("request weight for this minute") != std::string::npos;
}

// Moves the clocks past every wait the rate limits announce on the console (a little
// while after the line, so that whatever the bot would send meanwhile shows), and keeps
// when each line was seen and when the clocks were moved.
class ClockMover {
public:
    struct Step {
        std::string line;
        std::chrono::steady_clock::time_point seen, moved;
    };
    ClockMover(std::shared_ptr<RecordingBridge> console, FakeExchange& fake, bool move, std::function<void()> on_first)
        : console_(std::move(console)), fake_(fake), move_(move), on_first_(std::move(on_first)) {
        thread_ = std::thread([this] { watch(); });
    }
    ~ClockMover() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::vector<Step> steps() const {
        std::lock_guard lock(m_);
        return steps_;
    }

private:
    void watch() {
        for (size_t next = 0; !stop_; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
            const auto items = console_->console();
            for (; next < items.size(); ++next) {
                if (!is_limit_line(items[next])) continue;
                Step step{items[next], std::chrono::steady_clock::now(), {}};
                if (on_first_) std::exchange(on_first_, nullptr)();
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                std::smatch m;
                if (move_ && std::regex_search(step.line, m, std::regex(R"((?:for|wait) (\d+) s)"))) {
                    const auto d = std::chrono::seconds(std::stoll(m[1]) + 1);
                    shift_limit_clocks_for_tests(d, d);
                    fake_.shift_clock(d);
                }
                step.moved = std::chrono::steady_clock::now();
                std::lock_guard lock(m_);
                steps_.push_back(step);
            }
        }
    }

    std::shared_ptr<RecordingBridge> console_;
    FakeExchange& fake_;
    const bool move_;
    std::function<void()> on_first_;
    std::atomic<bool> stop_{false};
    mutable std::mutex m_;
    std::vector<Step> steps_;
    std::thread thread_;
};

const std::string kFakeHost = R"(http://127\.0\.0\.1:\d+)";
const std::string kUntil = R"(, until \d\d:\d\d:\d\d\.)";

std::string pause_re(int status, const std::string& seconds, const std::string& until = kUntil) {
    return kFakeHost + " answered HTTP " + std::to_string(status) +
           (status == 418 ? R"( \(this address is banned for a while\))" : R"( \(too many requests\))") +
           ": no request goes to it for " + seconds + " s" + until;
}
// A weight wait, never longer than what is left of a minute.
const std::string kOwnShareRe = kFakeHost +
                                R"(: the bot has used its share of the request weight for this minute \(24 of its )"
                                R"(24\); requests wait ([1-5]?\d|60) s)" +
                                kUntil;
const std::string kAddressRe = kFakeHost +
                               R"(: this address has used \d+ of the exchange's 6000 request weight for this )"
                               R"(minute, other programs included; requests wait ([1-5]?\d|60) s)" +
                               kUntil;

}  // namespace

// The exchange's limits against its fake: five pairs fetched three at a time after the
// first run. Each case checks the rate-limit lines the run writes, that no candle request
// reaches the exchange while a wait holds, and that every pair is scanned. Waits are
// skipped by moving the rate limits' clocks (and the fake's) past them, unless the case
// waits for real.
TEST_F(Scan, ExchangeLimitScenarios) {
    struct Case {
        const char* name;
        std::function<void(FakeExchange&)> arrange;  // after the first run
        std::function<void(FakeExchange&)> on_wait;  // when the first wait is announced
        std::vector<std::string> lines;              // every rate-limit line of the run, in order
        double weight_budget = 0.5;
        bool door = false;  // the first BTCUSDT and ETCUSDT candle requests wait 800 ms for their connection
    };
    const Case cases[] = {
        {"another program on the address uses half the limit",
         [](FakeExchange& x) { x.set_other_weight(3000); },
         nullptr,
         {}},
        {"the address's whole limit nearly used",
         [](FakeExchange& x) { x.set_other_weight(5985); },
         [](FakeExchange& x) { x.set_other_weight(0); },
         {kAddressRe}},
        {"the bot's own share used up", nullptr, nullptr, {kOwnShareRe, kOwnShareRe}, 24.5 / 6000},
        {"the wall clock stepped back an hour",
         [](FakeExchange&) { shift_limit_clocks_for_tests({}, -std::chrono::hours(1)); },
         nullptr,
         {kOwnShareRe, kOwnShareRe},
         24.5 / 6000},
        {"a pause, then a ban when it ends",
         [](FakeExchange& x) {
             x.queue_klines_limit(429, "30");
             x.ban_klines_after_pause(7200);
         },
         nullptr,
         {pause_re(429, "30"), pause_re(418, "7200")}},
        {"Retry-After with a plus",
         [](FakeExchange& x) { x.queue_klines_limit(429, "+1"); },
         nullptr,
         {pause_re(429, "1")}},
        {"Retry-After as a fraction",
         [](FakeExchange& x) { x.queue_klines_limit(429, "0.4"); },
         nullptr,
         {pause_re(429, "1")}},
        {"Retry-After as an HTTP-date",
         [](FakeExchange& x) { x.queue_klines_limit(429, "", 2); },
         nullptr,
         {pause_re(429, "[123]")}},
        {"Retry-After beyond 64 bits: three days, with the date",
         [](FakeExchange& x) { x.queue_klines_limit(418, "99999999999999999999999"); },
         nullptr,
         {pause_re(418, "259200", R"(, until \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.)")}},
        {"Retry-After 0: no pause", [](FakeExchange& x) { x.queue_klines_limit(429, "0"); }, nullptr, {}},
        {"a pause while requests wait for their connections",
         [](FakeExchange& x) { x.queue_klines_limit(429, "2"); },
         nullptr,
         {pause_re(429, "2")},
         0.5,
         true},
    };
    settings.api_key = FakeExchange::kKey;
    settings.api_secret = FakeExchange::kSecret;
    settings.final_pair_sym_list = {"ETHUSDT", "BTCUSDT", "ETCUSDT", "BCHUSDT", "XRPUSDT"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeExchange fake;
        int held = 0;
        std::mutex held_mutex;
        std::unique_ptr<HoldingDoor> door;
        if (c.door)
            door = std::make_unique<HoldingDoor>(std::stoi(fake.base_url().substr(17)), [&](const std::string& line) {
                std::lock_guard lock(held_mutex);
                const bool first =
                    line.find("klines") != std::string::npos && held < 2 &&
                    (line.find("BTCUSDT") != std::string::npos || line.find("ETCUSDT") != std::string::npos);
                held += first;
                return first ? 800 : 0;
            });
        Installation inst = *installation();
        inst.binance_base_url = door ? door->base_url() : fake.base_url();
        inst.scan_connections = 3;
        inst.weight_budget = c.weight_budget;
        set_installation(inst);
        rate_limits().clear();
        reset_limit_clocks_for_tests();
        reset_signal_log();
        std::filesystem::remove(kReportFile);
        write_settings(settings);
        // Both runs within one minute of the exchange, so that the first run's weight counts.
        const auto second =
            std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
        if (second.count() % 60 >= 55) std::this_thread::sleep_for(std::chrono::seconds(61 - second.count() % 60));
        bot();  // the first run: the first pair only
        if (c.arrange) c.arrange(fake);
        auto recorder = std::make_shared<RecordingBridge>();
        set_gui_bridge(recorder);
        ClockMover mover(recorder, fake, !c.door,
                         c.on_wait ? std::function<void()>([&] { c.on_wait(fake); }) : nullptr);
        const auto start = std::chrono::steady_clock::now();
        bot();
        const auto took = std::chrono::steady_clock::now() - start;
        mover.stop();
        set_gui_bridge(bridge);

        std::vector<std::string> lines;
        for (const auto& item : recorder->console())
            if (is_limit_line(item)) lines.push_back(item);
        ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(std::regex_match(lines[i], std::regex(c.lines[i]))) << lines[i];
        const auto calls = fake.klines_calls();
        for (const auto& step : mover.steps())
            for (const auto& call : calls)
                EXPECT_FALSE(call.arrived > step.seen + std::chrono::milliseconds(100) && call.arrived < step.moved)
                    << "a candle request reached the exchange during: " << step.line;
        if (c.door) {
            const auto limited =
                std::find_if(calls.begin(), calls.end(), [](const auto& x) { return x.status == 429; });
            ASSERT_NE(limited, calls.end());
            for (const auto& call : calls) {
                const auto after = call.arrived - limited->answered;
                EXPECT_FALSE(after > std::chrono::milliseconds(100) && after < std::chrono::seconds(2))
                    << "a candle request reached the exchange "
                    << std::chrono::duration_cast<std::chrono::milliseconds>(after).count() << " ms into the pause";
            }
            EXPECT_EQ(door->dropped(), 2);
        }
        EXPECT_LT(took, std::chrono::seconds(15));
        const PyList records = log();
        ASSERT_EQ(records.size(), 5u);
        for (size_t i = 0; i < records.size(); ++i)
            EXPECT_EQ(records[i].as_list()[0].as_str(), settings.final_pair_sym_list[i]);  // every pair was scanned
    }
}

// With several connections, a failing pair that the run waits on shows its failure as it
// happens, not after all its waits.
TEST_F(Scan, AFailureOfThePairTheRunWaitsOnShowsAtOnce) {
    settings.final_pair_sym_list = {"ETHUSDT", "BTCUSDT"};
    run({rising()});
    Installation inst = *installation();
    inst.scan_connections = 4;
    set_installation(inst);
    set_fetch_wait_for_tests({});
    set_fetch_wait_scale_for_tests(0.1);  // waits of 0.5 s and 1.5 s
    feed.push_reply({200, FakeFeed::candles_json(5)});
    feed.push_reply_for("ETHUSDT", {500, ""});
    feed.push_reply_for("ETHUSDT", {500, ""});
    feed.push_reply_for("BTCUSDT", {200, feed_json(falling())});
    const size_t before = bridge->console().size();
    std::atomic<bool> done{false};
    std::chrono::steady_clock::time_point shown{};
    std::thread watcher([&] {
        while (!done) {
            const auto items = bridge->console();
            if (shown == std::chrono::steady_clock::time_point{} &&
                std::find(items.begin() + static_cast<std::ptrdiff_t>(std::min(before, items.size())), items.end(),
                          "Please wait ....I am handling the error ...") != items.end())
                shown = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    write_settings(settings);
    const auto start = std::chrono::steady_clock::now();
    bot();
    const auto end = std::chrono::steady_clock::now();
    done = true;
    watcher.join();
    ASSERT_NE(shown, std::chrono::steady_clock::time_point{});
    EXPECT_GE(end - start, std::chrono::milliseconds(1900));
    EXPECT_LT(shown - start, std::chrono::milliseconds(400));  // before the first wait is over
    EXPECT_EQ(log()[1].as_list()[0].as_str(), "BTCUSDT");
}
