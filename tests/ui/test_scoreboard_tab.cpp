// The "Scoreboard" tab with snapshots as the scan publishes them.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QTabWidget>
#include <QTableWidget>
#include <cstdlib>
#include <random>

#include "journal/journal.h"
#include "qcustomplot.h"
#include "signals/analysis.h"
#include "signals/scoreboard.h"
#include "support/test_support.h"
#include "ui/myform.h"
#include "ui/scoreboard_tab.h"
#include "ui_form.h"

namespace {

// A random walk, analysed as a scan would with rules R1..R8 switched on, scored with every rule.
ScoreboardSnapshot realistic_snapshot(std::uint64_t serial) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> step(0.0, 0.006);
    CandleSeries c;
    double price = 2500;
    for (int i = 0; i < 600; ++i) {
        const double open = price;
        price *= 1.0 + step(rng);
        c.opens.push_back(open);
        c.closes.push_back(price);
        c.highs.push_back(std::max(open, price) * 1.002);
        c.lows.push_back(std::min(open, price) * 0.998);
        c.volumes.push_back(100 + i % 17);
    }
    Settings settings;
    settings.indicator.fill(0);
    std::array<int, 16> every;
    every.fill(1);
    std::array<bool, kRuleCount> enabled{};
    for (size_t k = 0; k < 8; ++k) {
        settings.indicator[k] = 1;
        enabled[kRuleOfFlag[k]] = true;
    }
    const PairAnalysis a = analyse_pair(c, settings, 2);
    const RuleResult all = evaluate_rules(c, a.indicators, every, settings.indicator_options);
    std::vector<std::int64_t> times;
    for (int i = 0; i < 600; ++i) times.push_back(1709548200 - (599 - i) * 3600);
    ScoreboardSnapshot s = make_scoreboard_snapshot("ETHUSDT", "1h", times, c.closes, all.rules, a.rules.my_, enabled);
    s.serial = serial;
    return s;
}

QString cell(QTableWidget* t, int row, int column) {
    return t->item(row, column)->text();
}

class ScoreboardTabTest : public ::testing::Test {
protected:
    void TearDown() override { g_scoreboard.set(ScoreboardSnapshot{}); }
    TempWorkdir dir;
};

TEST_F(ScoreboardTabTest, SitsAfterMarketAndWaitsForTheFirstScan) {
    myform form;
    auto* bottom = form.ui->tabWidget_2;
    const int market = bottom->indexOf(form.ui->tab_9);
    EXPECT_EQ(bottom->tabText(market + 1), "Scoreboard");
    EXPECT_EQ(bottom->widget(market + 1), form.scoreboard());
    EXPECT_EQ(form.scoreboard()->table()->rowCount(), 0);
    EXPECT_EQ(form.scoreboard()->status()->text(), "No scan of the chart pair yet: press \"Start Bot\".");
    EXPECT_EQ(form.scoreboard()->horizon_menu()->count(), 5);
}

TEST_F(ScoreboardTabTest, ShowsEachPublishedSnapshotOnceWithRulesSwitchedOffGreyed) {
    ScoreboardTab tab;
    tab.refresh();  // nothing published yet
    EXPECT_EQ(tab.table()->rowCount(), 0);
    g_scoreboard.set(realistic_snapshot(1));
    tab.refresh();
    QTableWidget* t = tab.table();
    ASSERT_EQ(t->rowCount(), 18);
    EXPECT_EQ(cell(t, 0, 0), "R1 SMA cross over");
    EXPECT_EQ(cell(t, 16, 0), "Strategy");
    EXPECT_EQ(cell(t, 17, 0), "All candles");
    EXPECT_TRUE(tab.status()->text().startsWith("ETHUSDT on 1h, 600 candles")) << tab.status()->text().toStdString();
    const QColor grey(140, 140, 140);
    // Flags 1-8 switch on R1-R4 and R6-R9; R5 (RSI convergence, flag 9) is off.
    EXPECT_NE(t->item(0, 0)->foreground().color(), grey);
    EXPECT_EQ(t->item(4, 0)->foreground().color(), grey);
    EXPECT_EQ(t->item(4, 3)->foreground().color(), grey);
    EXPECT_NE(t->item(5, 0)->foreground().color(), grey);
    // Every candle with a later one counts in the baseline: 599 one candle ahead.
    EXPECT_EQ(cell(t, 17, 1), "599");
    EXPECT_EQ(tab.plot()->graph(0)->dataCount(), 600);
    EXPECT_EQ(tab.plot()->graph(1)->dataCount(), 600);

    tab.horizon_menu()->setCurrentIndex(4);  // 24 candles ahead
    EXPECT_EQ(cell(t, 17, 1), "576");
}

TEST_F(ScoreboardTabTest, SortingKeepsTheBaselineLastAndSortsByNumber) {
    ScoreboardTab tab;
    tab.show_snapshot(std::make_shared<const ScoreboardSnapshot>(realistic_snapshot(1)));
    QTableWidget* t = tab.table();
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        t->sortItems(1, order);
        EXPECT_EQ(cell(t, 17, 0), "All candles");
        for (int row = 1; row < 17; ++row) {
            const int a = cell(t, row - 1, 1).toInt(), b = cell(t, row, 1).toInt();
            EXPECT_TRUE(order == Qt::AscendingOrder ? a <= b : a >= b) << row;
        }
    }
    // A new snapshot keeps the user's sort.
    tab.show_snapshot(std::make_shared<const ScoreboardSnapshot>(realistic_snapshot(2)));
    EXPECT_EQ(t->horizontalHeader()->sortIndicatorSection(), 1);
    EXPECT_EQ(cell(t, 17, 0), "All candles");
    if (const char* shots = std::getenv("ZB_SCREENSHOT_DIR")) {
        tab.resize(1000, 640);
        tab.grab().save(QString(shots) + "/scoreboard.png");
    }
}

// The journal pane: the last seven days, newest first, with the change since each
// signal from the scan's latest close of its pair; the export writes every entry.
TEST_F(ScoreboardTabTest, JournalPaneShowsTheLastSevenDaysAndExportsEverything) {
    ScoreboardTab tab;
    tab.refresh_journal();
    EXPECT_EQ(tab.journal_table()->rowCount(), 0);
    EXPECT_EQ(tab.journal_status()->text(), "No signal has been journalled in this folder yet.");

    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    JournalEntry old_one;
    old_one.time_utc = now - 8 * 24 * 3600;
    old_one.pair = "BTCUSDT";
    old_one.time_frame = "5m";
    old_one.mode = "chained";
    old_one.kind = "rules";
    old_one.channel = "file";
    JournalEntry buy;
    buy.time_utc = now - 3600;
    buy.pair = "ETHUSDT";
    buy.time_frame = "1h";
    buy.mode = "single";
    buy.kind = "strategy";
    buy.channel = "telegram";
    buy.delivered = true;
    buy.strategy_signal = 1;
    buy.close = 2000;
    JournalEntry pattern = buy;
    pattern.time_utc = now - 60;
    pattern.kind = "pattern";
    pattern.channel = "relay";
    pattern.delivered = false;
    pattern.strategy_signal = 0;
    pattern.pattern = "Double Top";
    pattern.resemblance = 0.8;
    pattern.close = std::nullopt;
    {
        Journal j;
        j.open(kJournalFile);
        j.append_all({old_one, buy, pattern});
    }
    g_latest_closes.set(LatestCloses{{"ETHUSDT", 2100.0}});
    tab.refresh_journal();
    QTableWidget* t = tab.journal_table();
    ASSERT_EQ(t->rowCount(), 2);
    EXPECT_EQ(cell(t, 0, 4), "Double Top (80.0 %)");
    EXPECT_EQ(cell(t, 0, 6), "no");
    EXPECT_EQ(cell(t, 0, 9), "-");  // no close at a pattern signal
    EXPECT_EQ(cell(t, 1, 1), "ETHUSDT");
    EXPECT_EQ(cell(t, 1, 4), "Buy");
    EXPECT_EQ(cell(t, 1, 5), "telegram");
    EXPECT_EQ(cell(t, 1, 9), "5.00");
    g_latest_closes.set(LatestCloses{});

    const QString csv = QString::fromStdString((dir.path() / "export.csv").string());
    EXPECT_EQ(tab.export_journal(csv), "");
    EXPECT_EQ(run_python("import csv\nrows=list(csv.reader(open('export.csv', newline='')))\n"
                         "print(len(rows) - 1, sorted(r[rows[0].index('pair')] for r in rows[1:]))\n"),
              "3 ['BTCUSDT', 'ETHUSDT', 'ETHUSDT']\n");
}

}  // namespace
