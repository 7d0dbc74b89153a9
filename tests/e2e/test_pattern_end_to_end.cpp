// "Start Bot" with a planted double top in the feed: the sweep reports it through the
// relay, and the chart snapshot is saved before the message goes out.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/run_control.h"
#include "core/stored_files.h"
#include "fakes/fake_feed.h"
#include "fakes/fake_relay.h"
#include "patterns/pattern_sweep.h"
#include "patterns/techniacal_patterns_training.h"
#include "support/gui_wait.h"
#include "support/test_support.h"
#include "ui/myform.h"
#include "ui/startup.h"
#include "ui_form.h"

namespace {

constexpr const char* kKey = "pattern-feed-key";
constexpr const char* kCode = "pattern-code";

// 2000 candles, newest first as the feed sends them. The 24 closes before the newest
// form the double top the bank was built from; the rest drift gently.
std::string planted_feed() {
    std::vector<double> closes;
    for (int i = 0; i < 2000 - 25; ++i) closes.push_back(100 + 3 * std::sin(i / 7.0));
    for (double v : double_top(12, 12, 1, 1)) closes.push_back(100 + 20 * v);
    closes.push_back(closes.back());
    std::string out = "[";
    for (size_t k = 0; k < closes.size(); ++k) {
        const double c = closes[closes.size() - 1 - k];
        char buf[200];
        std::snprintf(buf, sizeof buf, R"({"date":"d%zu","open":%.6f,"high":%.6f,"low":%.6f,"close":%.6f,"sym vol":5})",
                      k, c, c + 0.5, c - 0.5, c);
        out += (k ? "," : "") + std::string(buf);
    }
    return out + "]";
}

TEST(PatternEndToEnd, PlantedDoubleTopIsReportedThroughTheRelayWithASnapshot) {
    TempWorkdir wd;
    ASSERT_EQ(double_top(12, 12, 1, 1).size(), 24u);
    LoopbackHttp feed;
    const std::string body = planted_feed();
    feed.server().Get("/api/get_data", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/json; charset=utf-8");
    });
    feed.start();
    FakeRelay relay(feed.base_url());
    std::ofstream("installation.ini") << "[lumora]\nbase_url=" << relay.base_url() << "\nprobe_key=" << kKey
                                      << "\n[kucoin]\nbase_url=" << LoopbackHttp::refused_url()
                                      << "\n[tradingview]\nbase_url=" << LoopbackHttp::refused_url() << "\n";
    Settings settings;
    settings.api_key = kKey;
    settings.method = kMethodRelay;
    settings.chained = 1;
    settings.indicator.fill(0);  // no rule reports: only the pattern goes to the relay
    settings.advance = {0, 0, 0};
    settings.sym_checks = {true, true, false, false, false, false};
    settings.final_pair_sym_list = {"ETHUSDT", "BTCUSDT"};
    settings.pattern_list = {false, true, false, false, false, false, false, false, false, false};
    settings.service_code = kCode;
    settings.connect_id = "user-9";
    write_settings(settings);
    reset_shutdown_for_tests();

    auto window = start_up(*qApp);
    set_sweep_state(SweepState{24, "", 0});  // start the sweep at the planted window length
    window->ui->pushButton_start->click();
    const bool reported = wait_until([&] { return !relay.texts().empty(); }, 30000);
    window->close();
    shut_down(std::move(window));
    ASSERT_TRUE(reported);

    const std::string text = relay.texts().front();
    EXPECT_NE(text.find("ETHUSDT"), std::string::npos) << text;
    EXPECT_NE(text.find("100"), std::string::npos) << text;
    EXPECT_EQ(relay.notifications().front().field("code"), kCode);
    ASSERT_TRUE(std::filesystem::exists("screen.png"));
    EXPECT_FALSE(QImage("screen.png").isNull());
}

}  // namespace
