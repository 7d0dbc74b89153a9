// The real window in-process against the reference Lumora server and a fake Telegram
// on loopback: "Start Bot" pressed, then scans, reports, the chart, the market table
// and a clean stop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "chart/chart_panel.h"
#include "core/run_control.h"
#include "core/stored_files.h"
#include "fakes/fake_feed.h"
#include "fakes/fake_telegram.h"
#include "fakes/fake_tradingview.h"
#include "journal/signal_journal.h"
#include "lumora_server.h"
#include "qcustomplot.h"
#include "server_settings.h"
#include "support/gui_wait.h"
#include "support/test_support.h"
#include "ui/myform.h"
#include "ui/scoreboard_tab.h"
#include "ui/startup.h"
#include "ui_form.h"

namespace {

// The test builds a whole installation in a temporary working directory and drives the window
// through its widgets, once for each Channel. SetUp starts the server, then writes
// installation.ini with its port and the stored settings; both have to exist before start_up runs
// in the test body. From then on the scans work by themselves, and the body polls the console
// list, the chart, the tables and the signal log through wait_until. delivered() reduces three
// different kinds of evidence to one number, so the same assertions serve every channel.
constexpr const char* kKey = "e2e-feed-key";
constexpr const char* kCode = "e2e-service-code";
constexpr const char* kToken = "123456:e2e-token";
constexpr const char* kChat = "4242";

// method goes into the stored settings and also picks the branch of delivered(); name appears in
// failure messages and in the screenshot's file name.
struct Channel {
    int method;
    const char* name;
};

class EndToEnd : public ::testing::TestWithParam<Channel> {
protected:
    // The server is started before the ini file is written because its port is known only from
    // start().
    void SetUp() override {
        ServerSettings s;
        s.api_keys = {kKey};
        s.service_codes = {kCode};
        // delivered() reads this same file to count what the relay channel sent, so both paths
        // must stay equal.
        s.notification_log = wd.path() / "notifications.log";
        // A fixed clock: the market does not move, so every signal is new exactly once.
        server = std::make_unique<LumoraServer>(s, echo, [] { return std::int64_t{1709548200000}; });
        const int port = server->start();
        const std::string local = "http://127.0.0.1:" + std::to_string(port);
        // The unnamed stream is destroyed at the end of the statement, so the file is flushed and
        // closed before anything reads it. Binance gets an address that refuses connections, which
        // keeps a request to it from leaving the machine.
        std::ofstream("installation.ini")
            << "[lumora]\nbase_url=" << local << "\nprobe_key=" << kKey << "\n[kucoin]\nbase_url=" << local
            << "\n[telegram]\nbase_url=" << telegram.base_url()
            << "\n[binance]\nbase_url=" << LoopbackHttp::refused_url()
            << "\n[tradingview]\nbase_url=" << tradingview.base_url() << "\n";
        Settings settings;
        settings.api_key = kKey;
        settings.method = GetParam().method;
        settings.chained = 1;
        settings.advance = {0, 0, 1};  // every recommendation: Telegram and the relay need one
        settings.indicator.fill(1);
        settings.sym_checks = {true, true, false, false, false, false};
        settings.final_pair_sym_list = {"ETHUSDT", "BTCUSDT"};
        settings.signal_chane = kChat;
        settings.signal_token = kToken;
        settings.service_code = kCode;
        settings.connect_id = "user-7";
        write_settings(settings);
        reset_shutdown_for_tests();
        start_signal_journal();
    }

    // A failed ASSERT returns from the test body with the window still open. It is then stopped
    // here, while the server and the fakes it talks to still exist.
    void TearDown() override {
        if (window) {
            window->close();
            shut_down(std::move(window));
        }
    }

    std::vector<std::string> console() const {
        std::vector<std::string> items;
        for (int i = 0; i < window->ui->listWidget_console->count(); ++i)
            items.push_back(window->ui->listWidget_console->item(i)->text().toStdString());
        return items;
    }

    // Matches a part of an item and rereads the list at each call, so it can serve as a wait_until
    // condition while lines are still being added.
    bool console_has(const std::string& needle) const {
        for (const auto& item : console())
            if (item.find(needle) != std::string::npos) return true;
        return false;
    }

    // Messages delivered through the channel under test.
    int delivered() const {
        // Before the first delivery the log may not exist; getline then fails at once and the
        // count is 0, which lets the test poll early. Blank lines do not count.
        switch (GetParam().method) {
            case kMethodRelay: {
                std::ifstream log(wd.path() / "notifications.log");
                std::string line;
                int n = 0;
                while (std::getline(log, line)) n += !line.empty();
                return n;
            }
            case kMethodTelegram:
                return static_cast<int>(telegram.delivered().size());
            // Counts entries by a text each one holds once. After a hit at position 40 the search
            // goes on from 41, so a hit is not found twice; a missing report gives an empty text
            // and 0.
            default: {
                std::ifstream report("Report.txt");
                std::stringstream ss;
                ss << report.rdbuf();
                const std::string text = ss.str();
                int n = 0;
                for (size_t at = text.find("PC time:"); at != std::string::npos; at = text.find("PC time:", at + 1))
                    ++n;
                return n;
            }
        }
    }

    // Members are destroyed in reverse order: the window goes first, the server before the echo
    // stream it was given, and the working directory last.
    TempWorkdir wd;
    std::ostringstream echo;
    std::unique_ptr<LumoraServer> server;
    FakeTelegram telegram{kToken, {kChat}};
    FakeTradingView tradingview;
    std::unique_ptr<myform> window;
};

TEST_P(EndToEnd, StartBotScansReportsDrawsAndStops) {
    window = start_up(*qApp);
    ASSERT_TRUE(window);
    EXPECT_TRUE(console_has("Lumora datafeed Has Been Chosen"));
    QTest::mouseClick(window->ui->pushButton_start, Qt::LeftButton);
    // Checked without waiting, so the click's own handler has to disable the button before it
    // returns.
    EXPECT_FALSE(window->ui->pushButton_start->isEnabled());

    // First run: the banner, the log initialised for both pairs, the first pair reported.
    ASSERT_TRUE(wait_until([&] { return console_has("Bot starts at: "); }, 20000));
    ASSERT_TRUE(wait_until([&] { return delivered() >= 1; }, 20000));
    // The candles pointer is tested before its data because the chart may not have made them yet.
    ASSERT_TRUE(wait_until([&] { return window->chart()->candles() && !window->chart()->candles()->data()->isEmpty(); },
                           20000));
    ASSERT_TRUE(wait_until([&] { return !window->ui->tableWidget->item(0, 2)->text().isEmpty(); }, 20000));
    EXPECT_EQ(read_signal_log().size(), 2u);

    // Second run, 7 s later: the second pair is reported too, the first one not again.
    ASSERT_TRUE(wait_until([&] { return read_signal_log()[1].as_list().size() == 18; }, 30000));
    // Gives a message still under way time to arrive before the count is taken as the reference
    // for the next run.
    pump_events(1500);
    // At most one message per pair: the fixed market gives each pair one new record.
    const int after_two_runs = delivered();
    EXPECT_GE(after_two_runs, 1) << GetParam().name;
    EXPECT_LE(after_two_runs, 2) << GetParam().name;
    // A third run on the same market sends nothing new.
    pump_events(8500);
    // The wait before this is longer than the 7 s between runs, so a repeated report would raise
    // the count.
    EXPECT_EQ(delivered(), after_two_runs) << GetParam().name;
    // Checked after several runs, so lines written by the scans are covered as well as those of
    // the start.
    for (const auto& item : console()) {
        EXPECT_EQ(item.find(kToken), std::string::npos) << item;
        EXPECT_EQ(item.find(kKey), std::string::npos) << item;
    }

    // The scoreboard of the chart pair and the journal of what went out.
    ScoreboardTab* board = window->scoreboard();
    window->ui->tabWidget_2->setCurrentWidget(board);
    ASSERT_TRUE(wait_until([&] { return board->table()->rowCount() == 18; }, 5000));
    EXPECT_TRUE(board->status()->text().startsWith("ETHUSDT on ")) << board->status()->text().toStdString();
    // Flushed first, so that entries still queued are stored before rows are compared with
    // messages: two messages must give two rows.
    ASSERT_TRUE(flush_signal_journal(std::chrono::seconds(5)));
    // The pane reads the journal on its own once it changed.
    const QAbstractItemModel* journal = board->journal_table()->model();
    EXPECT_TRUE(wait_until([&] { return journal->rowCount() == after_two_runs; }, 5000)) << journal->rowCount();
    for (int row = 0; row < journal->rowCount(); ++row) EXPECT_EQ(journal->index(row, 6).data().toString(), "yes");
    if (const char* shots = std::getenv("ZB_SCREENSHOT_DIR"))
        window->grab().save(QString(shots) + "/window-scoreboard-" + GetParam().name + ".png");

    window->close();
    // The clock starts after close(), so the one-second limit covers shut_down alone.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(shut_down(std::move(window)), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(start_mode.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Channels, EndToEnd,
                         ::testing::Values(Channel{kMethodFile, "report file"}, Channel{kMethodRelay, "relay"},
                                           Channel{kMethodTelegram, "telegram"}),
                         [](const auto& info) {
                             // GoogleTest allows no spaces in these names, so "report file" cannot
                             // be used directly. The numbers must agree with kMethodRelay and
                             // kMethodTelegram; any other value is named ReportFile.
                             return std::string(info.param.method == 1   ? "Relay"
                                                : info.param.method == 2 ? "Telegram"
                                                                         : "ReportFile");
                         });

}  // namespace
