// Reports sent through the loopback fakes land in the signal journal with their
// channel and whether the channel took them; a failing send still fails as before.
#include <gtest/gtest.h>

#include <cmath>

#include "core/installation.h"
#include "core/jobs.h"
#include "core/shared_state.h"
#include "core/stored_files.h"
#include "fakes/fake_feed.h"
#include "fakes/fake_relay.h"
#include "fakes/fake_telegram.h"
#include "fakes/fake_tradingview.h"
#include "journal/signal_journal.h"
#include "journal_testing.h"
#include "market/candle_source.h"
#include "market/http_client.h"
#include "patterns/pattern_report.h"
#include "signals/bot.h"
#include "signals/report.h"
#include "support/fixed_clock.h"

namespace {

const std::string kToken = "123456:ABC-DEF1234ghIkl-zyx57W2v1u123ew11";
const std::string kChat = "@signals";

// 300 rising closes (R8 and R14 at +1), newest first as the feed sends them.
std::string rising_feed() {
    nlohmann::json a = nlohmann::json::array();
    for (int i = 299; i >= 0; --i) {
        const double c = 100 + 0.5 * i;
        a.push_back({{"date", std::to_string(i)},
                     {"open", c - 0.25},
                     {"high", c + 1},
                     {"low", c - 1},
                     {"close", c},
                     {"sym vol", 10}});
    }
    return a.dump();
}
constexpr double kNewestClose = 100 + 0.5 * 299;

class JournalDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        Installation inst;
        inst.lumora_base_url = relay.base_url();
        inst.probe_key = "probe-key-0001";
        inst.telegram_base_url = tg.base_url();
        inst.tradingview_base_url = tv.base_url();
        set_installation(inst);
        set_gui_bridge(bridge);
        set_fetch_wait_for_tests([](std::chrono::milliseconds) { return true; });
        settings.final_pair_sym_list = {"ETHUSDT"};
        settings.chained = 1;
        settings.advance = {0, 0, 1};
        settings.signal_chane = kChat;
        settings.connect_id = "connect-7";
        settings.service_code = "svc-1";
        start_signal_journal();
    }
    void TearDown() override {
        stop_signal_journal();
        set_gui_bridge(nullptr);
        set_fetch_wait_for_tests({});
        set_installation(Installation{});
    }

    // One scan run over ETHUSDT with a fresh signal log, so that its report is due; the
    // clock stands a minute later than at the run before.
    void scan(int method, const std::string& token) {
        clock.set(kFixedTime + 60 * scans++);
        settings.method = method;
        settings.signal_token = token;
        write_settings(settings);
        reset_signal_log();
        feed.push_reply({200, FakeFeed::candles_json(5)});  // the source check's probe
        feed.push_reply({200, rising_feed()});
        bot();
    }
    static std::vector<JournalEntry> journal() {
        EXPECT_TRUE(stop_signal_journal());
        Journal j;
        j.open(kJournalFile);
        return j.recent(0);
    }

    TempWorkdir wd;
    FixedWallClock clock{kFixedTime};
    int scans = 0;
    FakeFeed feed;
    FakeRelay relay{feed.base_url()};
    FakeTelegram tg{kToken, {kChat}};
    FakeTradingView tv;
    std::shared_ptr<RecordingBridge> bridge = std::make_shared<RecordingBridge>();
    Settings settings;
};

TEST_F(JournalDispatch, EveryScanReportIsJournalledWithItsDelivery) {
    scan(kMethodTelegram, kToken);
    scan(kMethodTelegram, "999:rejected");  // Telegram refuses the token: caught in the channel
    scan(kMethodRelay, kToken);
    scan(kMethodFile, kToken);
    settings.advance = {0, 0, 0};  // no TradingView line: Telegram carries nothing
    scan(kMethodTelegram, kToken);
    settings.chained = 0;  // chained mode: no strategy entry at the newest candle, nothing due
    scan(kMethodFile, kToken);
    ASSERT_EQ(tg.delivered().size(), 1u);
    ASSERT_EQ(relay.texts().size(), 1u);

    const auto entries = journal();
    const std::vector<std::pair<std::string, bool>> want = {
        {"telegram", true}, {"telegram", false}, {"relay", true}, {"file", true}, {"none", false}};
    ASSERT_EQ(entries.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const JournalEntry& e = entries[i];
        EXPECT_EQ(e.channel, want[i].first) << i;
        EXPECT_EQ(e.delivered, want[i].second) << i;
        EXPECT_EQ(e.pair, "ETHUSDT");
        EXPECT_EQ(e.time_frame, "5m");
        EXPECT_EQ(e.mode, "single");
        EXPECT_EQ(e.kind, "rules");
        EXPECT_EQ(e.close, kNewestClose);
        EXPECT_EQ(e.rules[7], 1);   // R8
        EXPECT_EQ(e.rules[13], 1);  // R14
        EXPECT_EQ(e.time_utc, kFixedTime + 60 * static_cast<std::int64_t>(i));
        EXPECT_EQ(e.local_time, local_time_text("%H:%M:%S", kFixedTime + 60 * static_cast<std::time_t>(i)));
        EXPECT_EQ(e.pattern, std::nullopt);
    }
}

// A report whose send may succeed later (a relay that cannot be reached) is not
// journalled: it is offered again, and only its final fate becomes a row. A refusal that
// needs the user is final: journalled as not delivered.
TEST_F(JournalDispatch, OnlyAFinalFateIsJournalled) {
    settings.method = kMethodRelay;
    FakeRelay dead;
    dead.stop();
    Installation inst = *installation();
    inst.lumora_base_url = dead.base_url();
    set_installation(inst);
    const PyList log{PyValue(0)};
    SignalLogWriter writer(PyList{PyValue(zero_record())});
    DeliveryRun run;
    const ReportContext ctx{settings, "1h", nullptr, log, writer, run};
    RuleValues rules{};
    rules[0] = -1;
    PairSignals p{"BTCUSDT", rules, {}, 0};
    p.close = 42.25;
    report_and_dispatch(ctx, 0, p);
    EXPECT_TRUE(run.channel_down);
    EXPECT_EQ(writer.log()[0], PyValue(zero_record()));  // offered again at the next run

    write_settings(settings);
    g_chart_series.set(ChartSeriesSet{});
    EXPECT_FALSE(send_pattern_message("XRPUSDT", "inv_flag", 30, 0, 0.725, 0.5));

    inst.lumora_base_url = relay.base_url();
    set_installation(inst);
    settings.method = kMethodTelegram;
    settings.signal_token = "999:rejected";
    write_settings(settings);
    EXPECT_TRUE(send_pattern_message("XRPUSDT", "inv_flag", 30, 0, 0.725, 0.5));
    settings.method = kMethodFile;
    write_settings(settings);
    EXPECT_TRUE(send_pattern_message("XRPUSDT", "flag", 40, 0, 0.9, 0.75));

    const auto entries = journal();
    ASSERT_EQ(entries.size(), 2u);
    for (size_t i : {0, 1}) {
        EXPECT_EQ(entries[i].time_utc, kFixedTime);
        EXPECT_EQ(entries[i].local_time, local_time_text("%H:%M:%S", kFixedTime));
        EXPECT_EQ(entries[i].kind, "pattern");
        EXPECT_EQ(entries[i].pair, "XRPUSDT");
        EXPECT_EQ(entries[i].time_frame, "5m");
    }
    EXPECT_EQ(entries[0].channel, "telegram");
    EXPECT_FALSE(entries[0].delivered);
    EXPECT_EQ(entries[0].pattern, "inv_flag");
    EXPECT_EQ(entries[0].resemblance, 0.725);
    EXPECT_EQ(entries[0].close, 0.5);
    EXPECT_EQ(entries[1].channel, "file");
    EXPECT_TRUE(entries[1].delivered);
    EXPECT_EQ(entries[1].pattern, "flag");
    EXPECT_EQ(entries[1].close, 0.75);
}

}  // namespace
