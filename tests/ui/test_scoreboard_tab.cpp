// The "Scoreboard" tab with snapshots as the scan publishes them.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

#include "core/shared_state.h"
#include "journal/journal.h"
#include "journal/journal_view.h"
#include "qcustomplot.h"
#include "signals/all_pairs.h"
#include "signals/analysis.h"
#include "signals/bot.h"
#include "signals/scoreboard.h"
#include "support/gui_wait.h"
#include "support/random_walk.h"
#include "support/test_support.h"
#include "ui/journal_pane.h"
#include "ui/myform.h"
#include "ui/qt_bridge.h"
#include "ui/score_table.h"
#include "ui/scoreboard_tab.h"
#include "ui_form.h"

// Readable QString values in failure messages.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

// A random walk, analysed as a scan would with rules R1..R8 switched on, scored with every rule.
ScoreboardSnapshot realistic_snapshot(std::uint64_t serial) {
    const CandleSeries c = random_walk(7, 600, 2500, 17);
    Settings settings;
    settings.indicator.fill(0);
    RuleFlags every;
    every.fill(1);
    std::array<bool, kRuleCount> enabled{};
    for (size_t k = 0; k < 8; ++k) {
        settings.indicator[k] = 1;
        enabled[kRuleOfFlag[k]] = true;
    }
    const PairAnalysis a = analyse_pair(c, settings, CandleShape::Sequences);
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

// What the engine hands over reaches the tab through the window's bridge.
class ScoreboardTabTest : public ::testing::Test {
protected:
    void SetUp() override { set_gui_bridge(bridge); }
    void TearDown() override {
        set_gui_bridge(nullptr);
        journal_stats().clear_latest_closes();
    }
    TempWorkdir dir;
    std::shared_ptr<QtBridge> bridge = std::make_shared<QtBridge>(nullptr);
};

void note_closes(const LatestCloses& closes) {
    for (const auto& [pair, close] : closes) journal_stats().note_latest_close(pair, close);
}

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
    tab.refresh();  // nothing handed over yet
    EXPECT_EQ(tab.table()->rowCount(), 0);
    bridge->show_scoreboard(std::make_shared<const ScoreboardSnapshot>(realistic_snapshot(1)));
    QTableWidget* t = tab.table();
    ASSERT_EQ(t->rowCount(), 18);
    // The strategy and the baseline on top, where the window's normal size shows them,
    // then the rules in rule order.
    EXPECT_EQ(cell(t, 0, 0), "Strategy");
    EXPECT_EQ(cell(t, 1, 0), "All candles");
    EXPECT_EQ(cell(t, 2, 0), "R1 SMA cross over");
    EXPECT_TRUE(tab.status()->text().startsWith("ETHUSDT on 1h, 600 candles")) << tab.status()->text().toStdString();
    const QColor grey(140, 140, 140);
    // Flags 1-8 switch on R1-R4 and R6-R9; R5 (RSI convergence, flag 9) is off.
    EXPECT_NE(t->item(2, 0)->foreground().color(), grey);
    EXPECT_EQ(t->item(6, 0)->foreground().color(), grey);
    EXPECT_EQ(t->item(6, 3)->foreground().color(), grey);
    EXPECT_NE(t->item(7, 0)->foreground().color(), grey);
    // Every candle with a later one counts in the baseline: 599 one candle ahead.
    EXPECT_EQ(cell(t, 1, 1), "599");
    EXPECT_EQ(tab.plot()->graph(1)->dataCount(), 600);

    tab.horizon_menu()->setCurrentIndex(4);  // 24 candles ahead
    EXPECT_EQ(cell(t, 1, 1), "576");
}

// Every column in both orders: the strategy and the baseline stay on top, the rules
// follow in the order asked for, and cells without a number ("-") come after every
// number whichever the order.
TEST_F(ScoreboardTabTest, SortingKeepsStrategyAndBaselineOnTopAndDashesLast) {
    ScoreboardTab tab;
    tab.show_snapshot(std::make_shared<const ScoreboardSnapshot>(realistic_snapshot(1)));
    QTableWidget* t = tab.table();
    ASSERT_EQ(t->rowCount(), 18);
    int dashes = 0;
    for (int column = 0; column < t->columnCount(); ++column) {
        for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            SCOPED_TRACE(::testing::Message()
                         << "column " << column << (order == Qt::AscendingOrder ? " up" : " down"));
            t->horizontalHeader()->setSortIndicator(column, order);
            EXPECT_EQ(cell(t, 0, 0), "Strategy");
            EXPECT_EQ(cell(t, 1, 0), "All candles");
            bool dash_seen = false;
            double previous = std::nan("");
            for (int row = 2; row < 18; ++row) {
                if (column == 0) {
                    const int rule = cell(t, row, 0).section(' ', 0, 0).mid(1).toInt();
                    EXPECT_EQ(rule, order == Qt::AscendingOrder ? row - 1 : 18 - row);
                    continue;
                }
                const QString text = cell(t, row, column);
                if (text == "-") {
                    dash_seen = true;
                    ++dashes;
                    continue;
                }
                EXPECT_FALSE(dash_seen) << "a number below a dash at row " << row;
                const double value = text.toDouble();
                if (!std::isnan(previous)) {
                    EXPECT_TRUE(order == Qt::AscendingOrder ? previous <= value : previous >= value) << row;
                }
                previous = value;
            }
        }
    }
    EXPECT_GT(dashes, 0);  // the snapshot has rules that never gave a signal
    // A new snapshot keeps the user's sort.
    t->horizontalHeader()->setSortIndicator(1, Qt::DescendingOrder);
    tab.show_snapshot(std::make_shared<const ScoreboardSnapshot>(realistic_snapshot(2)));
    EXPECT_EQ(t->horizontalHeader()->sortIndicatorSection(), 1);
    EXPECT_EQ(cell(t, 0, 0), "Strategy");
    EXPECT_EQ(cell(t, 1, 0), "All candles");
    EXPECT_GE(cell(t, 2, 1).toInt(), cell(t, 3, 1).toInt());
    if (const char* shots = std::getenv("ZB_SCREENSHOT_DIR")) {
        tab.resize(1000, 640);
        tab.grab().save(QString(shots) + "/scoreboard.png");
    }
}

// Each header names its side; the baseline counts a flat candle once.
TEST_F(ScoreboardTabTest, HeadersNameTheirSideAndTheBaselineCountsFlatCandlesOnce) {
    ScoreboardTab tab;
    std::vector<double> closes;
    for (int i = 0; i < 120; ++i) closes.push_back(100 + (i / 3) % 7);  // two of every three steps flat
    std::array<SignalSeries, kRuleCount> rules{};
    for (auto& r : rules) r.assign(closes.size(), 0);
    std::array<bool, kRuleCount> enabled{};
    enabled.fill(true);
    const std::vector<std::int64_t> times(closes.size(), 0);
    auto s = make_scoreboard_snapshot("ETHUSDT", "1h", times, closes, rules, SignalSeries(closes.size(), 0), enabled);
    s.serial = 1;
    int flat = 0;
    for (size_t i = 0; i + 1 < closes.size(); ++i) flat += closes[i + 1] == closes[i];
    tab.show_snapshot(std::make_shared<const ScoreboardSnapshot>(s));
    QTableWidget* t = tab.table();
    QStringList headers;
    for (int c = 0; c < t->columnCount(); ++c) headers << t->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers.removeDuplicates(), 0) << headers.join(" | ").toStdString();
    for (int c = 0; c < t->columnCount(); ++c) {
        const QString h = t->horizontalHeaderItem(c)->text();
        if (h.contains("ean") || h.contains("edian")) {
            EXPECT_TRUE(h.contains(c < 5 ? "Buy" : "Sell")) << h.toStdString();
        }
    }
    int baseline = -1;
    for (int r = 0; r < t->rowCount(); ++r)
        if (cell(t, r, 0) == "All candles") baseline = r;
    ASSERT_GE(baseline, 0);
    EXPECT_EQ(cell(t, baseline, t->columnCount() - 1), QString::number(flat));
}

// The plot's time axis reads the scan's keys (the local wall-clock reading labelled
// UTC) as the chart does: every tick shows the key's own reading, whatever the zone.
TEST_F(ScoreboardTabTest, TheTimeAxisReadsTheKeysAsTheChartDoes) {
    const QByteArray had = qgetenv("TZ");
    const bool was_set = qEnvironmentVariableIsSet("TZ");
    struct Zone {
        const char* name;  // in the form both C libraries read: India, and New York in winter
        int offset;        // seconds east of UTC on the snapshot's day
    };
    for (const Zone zone : {Zone{"IST-5:30", 19800}, Zone{"EST5EDT", -18000}}) {
        qputenv("TZ", zone.name);
        const QDateTime day(QDate(2024, 3, 4), QTime(10, 30), Qt::UTC);
        if (day.toLocalTime().offsetFromUtc() != zone.offset) {
            ADD_FAILURE() << "the zone " << zone.name << " is not in force here";
            continue;
        }
        ScoreboardTab tab;
        tab.resize(1000, 640);
        tab.show();
        tab.show_snapshot(std::make_shared<const ScoreboardSnapshot>(realistic_snapshot(1)));
        tab.plot()->replot();
        const QVector<double> ticks = tab.plot()->xAxis->tickVector();
        const QVector<QString> labels = tab.plot()->xAxis->tickVectorLabels();
        ASSERT_FALSE(ticks.isEmpty());
        ASSERT_EQ(ticks.size(), labels.size());
        for (int i = 0; i < ticks.size(); ++i)
            EXPECT_EQ(labels[i].toStdString(), QDateTime::fromSecsSinceEpoch(static_cast<qint64>(ticks[i]), Qt::UTC)
                                                   .toString("dd.MM\nhh:mm")
                                                   .toStdString())
                << zone.name;
    }
    if (was_set)
        qputenv("TZ", had);
    else
        qunsetenv("TZ");
}

// The legend leaves the curves free, and a strategy that never gave a signal says so
// instead of drawing a line at 0.
TEST_F(ScoreboardTabTest, ThePlotKeepsItsCurvesFreeAndSaysWhenTheStrategyNeverFired) {
    ScoreboardTab tab;
    tab.resize(1000, 640);
    tab.show();
    // A strategy in the market from candle 100 to 300 and from 450 on.
    const ScoreboardSnapshot walk = realistic_snapshot(1);
    SignalSeries markers(walk.closes.size(), 0);
    for (size_t i = 100; i < markers.size(); ++i) markers[i] = i < 300 ? 1 : i < 450 ? -1 : 1;
    std::array<SignalSeries, kRuleCount> none{};
    for (auto& r : none) r.assign(walk.closes.size(), 0);
    std::array<bool, kRuleCount> off{};
    ScoreboardSnapshot fired = make_scoreboard_snapshot("ETHUSDT", "1h", walk.times, walk.closes, none, markers, off);
    fired.serial = 1;
    tab.show_snapshot(std::make_shared<const ScoreboardSnapshot>(fired));
    QCustomPlot* plot = tab.plot();
    plot->replot();
    EXPECT_FALSE(plot->legend->outerRect().intersects(plot->axisRect()->rect()));
    const auto note = [plot]() -> QString {
        for (int i = 0; i < plot->itemCount(); ++i)
            if (auto* text = qobject_cast<QCPItemText*>(plot->item(i)); text && text->visible()) return text->text();
        return {};
    };
    EXPECT_EQ(note(), "");
    EXPECT_EQ(plot->graph(0)->dataCount(), 600);

    ScoreboardSnapshot quiet = realistic_snapshot(2);
    std::vector<double> closes = quiet.closes;
    std::array<SignalSeries, kRuleCount> rules{};
    for (auto& r : rules) r.assign(closes.size(), 0);
    std::array<bool, kRuleCount> enabled{};
    quiet =
        make_scoreboard_snapshot("ETHUSDT", "1h", quiet.times, closes, rules, SignalSeries(closes.size(), 0), enabled);
    quiet.serial = 2;
    tab.show_snapshot(std::make_shared<const ScoreboardSnapshot>(quiet));
    plot->replot();
    EXPECT_EQ(plot->graph(0)->dataCount(), 0);
    EXPECT_EQ(plot->graph(1)->dataCount(), 600);
    EXPECT_EQ(note(), "The strategy gave no buy or sell signal on these candles.");
}

// The journal pane's cell texts.
QString pane_cell(QTableView* t, int row, int column) {
    return t->model()->index(row, column).data().toString();
}

// Keeps the event loop turning until `done`, and measures the longest time the GUI
// thread spent away from it meanwhile.
template <typename Done>
int longest_stall_ms(Done done, int timeout_ms = 60000) {
    QElapsedTimer since_tick, total;
    since_tick.start();
    total.start();
    qint64 longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, since_tick.restart()); });
    tick.start(2);
    while (!done() && total.elapsed() < timeout_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    longest = std::max(longest, since_tick.elapsed());
    EXPECT_TRUE(done()) << "not done in " << timeout_ms << " ms";
    return static_cast<int>(longest);
}

JournalEntry signal_at(std::int64_t t, const std::string& pair = "ETHUSDT") {
    JournalEntry e;
    e.time_utc = t;
    e.local_time = "10:00:00";
    e.pair = pair;
    e.time_frame = "1h";
    e.mode = "chained";
    e.kind = "strategy";
    e.channel = "telegram";
    e.delivered = true;
    e.strategy_signal = t % 2 ? 1 : -1;
    e.close = 2000 + static_cast<double>(t % 100);
    return e;
}

// The journal pane: the last seven days, newest first, with the change since each
// signal from the scan's latest close of its pair and whether the signal was right;
// rows of a clock far ahead are left out; the export writes every entry.
TEST_F(ScoreboardTabTest, JournalPaneShowsTheLastSevenDaysAndExportsEverything) {
    ScoreboardTab tab;
    JournalPane* pane = tab.journal();
    tab.show();
    ASSERT_TRUE(wait_until([&] { return !pane->reading() && pane->reads_started() > 0; }, 10000));
    EXPECT_EQ(tab.journal_table()->model()->rowCount(), 0);
    EXPECT_EQ(tab.journal_status()->text(), "No signal has been journalled in this folder yet.");

    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    JournalEntry old_one = signal_at(now - 8 * 24 * 3600, "BTCUSDT");
    JournalEntry ahead = signal_at(now + 40 * 24 * 3600, "BTCUSDT");
    JournalEntry buy = signal_at(now - 3600);
    buy.strategy_signal = 1;
    buy.close = 2000;
    JournalEntry sell = buy;
    sell.time_utc = now - 1800;
    sell.strategy_signal = -1;
    sell.delivered = false;
    JournalEntry pattern = buy;
    pattern.time_utc = now - 60;
    pattern.kind = "pattern";
    pattern.channel = "relay";
    pattern.strategy_signal = 0;
    pattern.pattern = "double_top";
    pattern.resemblance = 0.8;
    pattern.close = std::nullopt;
    {
        Journal j;
        j.open(kJournalFile);
        j.append_all({old_one, ahead, buy, sell, pattern});
    }
    note_closes({{"ETHUSDT", 2100.0}});
    QTableView* t = tab.journal_table();
    ASSERT_TRUE(wait_until([&] { return t->model()->rowCount() == 3; }, 10000)) << t->model()->rowCount();
    EXPECT_EQ(pane_cell(t, 0, 4), "double_top (80.0 %)");
    EXPECT_EQ(pane_cell(t, 0, 9), "-");  // no close at a pattern signal
    EXPECT_EQ(pane_cell(t, 1, 4), "Sell");
    EXPECT_EQ(pane_cell(t, 1, 6), "no");
    EXPECT_EQ(pane_cell(t, 1, 9), "+5.00 (wrong)");
    EXPECT_EQ(pane_cell(t, 2, 1), "ETHUSDT");
    EXPECT_EQ(pane_cell(t, 2, 4), "Buy");
    EXPECT_EQ(pane_cell(t, 2, 5), "telegram");
    EXPECT_EQ(pane_cell(t, 2, 8), "2100");
    EXPECT_EQ(pane_cell(t, 2, 9), "+5.00 (right)");
    EXPECT_EQ(tab.journal_status()->text(), "Signals of the last 7 days: 3 (all of them: Export CSV)");
    // A new close of the pair reaches the shown rows without a new read.
    const int reads = tab.journal()->reads_started();
    note_closes({{"ETHUSDT", 1900.0}});
    ASSERT_TRUE(wait_until([&] { return pane_cell(t, 2, 9) == "-5.00 (wrong)"; }, 5000))
        << pane_cell(t, 2, 9).toStdString();
    EXPECT_EQ(pane_cell(t, 1, 9), "-5.00 (right)");
    EXPECT_EQ(tab.journal()->reads_started(), reads);

    const QString csv = QString::fromStdString((dir.path() / "export.csv").string());
    QString finished = "none", error = "none";
    QObject::connect(pane, &JournalPane::export_finished, [&](const QString& file, const QString& e) {
        finished = file;
        error = e;
    });
    ASSERT_TRUE(pane->start_export(csv));
    ASSERT_TRUE(wait_until([&] { return finished != "none"; }, 20000));
    EXPECT_EQ(finished, csv);
    EXPECT_EQ(error, "");
    EXPECT_EQ(run_python("import csv\nrows=list(csv.reader(open('export.csv', newline='')))\n"
                         "print(len(rows) - 1, sorted(r[rows[0].index('pair')] for r in rows[1:]))\n"),
              "5 ['BTCUSDT', 'BTCUSDT', 'ETHUSDT', 'ETHUSDT', 'ETHUSDT']\n");
}

// Journals of every size a user reaches: the pane shows at most the newest 500 rows and
// says how many more there are, the GUI thread is never away from its event loop for
// long while the pane fills, and a journal that did not change is not read again.
TEST_F(ScoreboardTabTest, JournalPaneStaysQuickAndBoundedAtAnySize) {
    for (const int size : {0, 100, 1000, 100000}) {
        SCOPED_TRACE(size);
        TempWorkdir own;
        const std::int64_t now = QDateTime::currentSecsSinceEpoch();
        {
            Journal j;
            j.open(kJournalFile);
            std::vector<JournalEntry> batch;
            for (int i = 0; i < size; ++i) {
                // Spread over the last six days, oldest first.
                batch.push_back(
                    signal_at(now - 6 * 24 * 3600 + static_cast<std::int64_t>(i) * 6 * 24 * 3600 / std::max(size, 1)));
                if (batch.size() == 10000) j.append_all(batch), batch.clear();
            }
            j.append_all(batch);
        }
        ScoreboardTab tab;
        tab.resize(931, 600);
        QTableView* t = tab.journal_table();
        const int expected_rows = std::min(size, 500);
        tab.show();
        const int stall = longest_stall_ms([&] {
            return tab.journal()->reads_started() > 0 && !tab.journal()->reading() &&
                   t->model()->rowCount() == expected_rows && !tab.journal_status()->text().startsWith("The signal");
        });
        EXPECT_LT(stall, 250);
        EXPECT_EQ(t->model()->rowCount(), expected_rows);
        if (size > 500) {
            EXPECT_EQ(tab.journal_status()->text().toStdString(),
                      QString("Signals of the last 7 days: %1, the newest 500 shown (%2 more: Export CSV)")
                          .arg(size)
                          .arg(size - 500)
                          .toStdString());
        } else {
            EXPECT_EQ(tab.journal_status()->text().toStdString(),
                      QString("Signals of the last 7 days: %1 (all of them: Export CSV)").arg(size).toStdString());
        }
        if (size > 0) {
            // Newest first.
            EXPECT_GE(pane_cell(t, 0, 0), pane_cell(t, expected_rows - 1, 0));
        }
        // Unchanged: the pane does not read the journal again.
        const int reads = tab.journal()->reads_started();
        pump_events(2500);
        EXPECT_EQ(tab.journal()->reads_started(), reads);
        // Changed: it does.
        {
            Journal j;
            j.open(kJournalFile);
            j.append(signal_at(now));
        }
        EXPECT_TRUE(
            wait_until([&] { return tab.journal()->reads_started() > reads && !tab.journal()->reading(); }, 10000));
        EXPECT_TRUE(wait_until([&] { return tab.journal_status()->text().contains(QString::number(size + 1)); }, 5000))
            << tab.journal_status()->text().toStdString();
        if (size == 100000 && std::getenv("ZB_SCREENSHOT_DIR")) {
            tab.grab().save(QString(std::getenv("ZB_SCREENSHOT_DIR")) + "/scoreboard_journal.png");
        }
    }
}

// The export of a large journal runs beside the window with its progress shown.
TEST_F(ScoreboardTabTest, TheExportRunsOnAJobThreadWithProgress) {
    constexpr int kRows = 100000;
    {
        Journal j;
        j.open(kJournalFile);
        std::vector<JournalEntry> batch;
        for (int i = 0; i < kRows; ++i) {
            batch.push_back(signal_at(1'700'000'000 + i));
            if (batch.size() == 10000) j.append_all(batch), batch.clear();
        }
    }
    ScoreboardTab tab;
    tab.show();
    JournalPane* pane = tab.journal();
    QString error = "none";
    QObject::connect(pane, &JournalPane::export_finished, [&](const QString&, const QString& e) { error = e; });
    std::vector<int> progress;
    QObject::connect(pane->export_progress(), &QProgressBar::valueChanged, [&](int v) { progress.push_back(v); });
    ASSERT_TRUE(pane->start_export("big.csv"));
    EXPECT_TRUE(pane->export_progress()->isVisible());
    EXPECT_FALSE(pane->export_button()->isEnabled());
    EXPECT_FALSE(pane->start_export("second.csv"));  // one at a time
    const int stall = longest_stall_ms([&] { return error != "none"; });
    EXPECT_EQ(error, "");
    EXPECT_LT(stall, 250);
    EXPECT_FALSE(pane->export_progress()->isVisible());
    EXPECT_TRUE(pane->export_button()->isEnabled());
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    const std::string csv = read_file("big.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), kRows + 1);
}

// A chart pair that the scan list lacks: the tab says so while the bot runs and offers
// the scanned pairs, one click putting a pair on the chart.
TEST_F(ScoreboardTabTest, AChartPairOutsideTheScanListIsNamedAndTheScannedPairsOffered) {
    myform form;
    ScoreboardTab* tab = form.scoreboard();
    form.ui->chart_comboBox_1->addItem("ADAUSDT");
    form.ui->chart_comboBox_1->setCurrentText("ADAUSDT");
    tab->refresh();
    EXPECT_EQ(tab->status()->text(), "No scan of the chart pair yet: press \"Start Bot\".");
    ScanProgress progress{true, 1, 2, 0, 0};
    progress.scan_list = {"ETHUSDT", "BTCUSDT"};
    bridge->show_scan_progress(progress);
    const QString text = tab->status()->text();
    EXPECT_TRUE(text.startsWith("The chart's pair ADAUSDT is not scanned")) << text.toStdString();
    EXPECT_TRUE(text.contains("<a href=\"ETHUSDT\">ETHUSDT</a>, <a href=\"BTCUSDT\">BTCUSDT</a>"))
        << text.toStdString();
    emit tab->status()->linkActivated("BTCUSDT");
    EXPECT_EQ(form.ui->chart_comboBox_1->currentText(), "BTCUSDT");
    EXPECT_EQ(*g_chart_pair.get(), "BTCUSDT");
    tab->refresh();
    EXPECT_EQ(tab->status()->text(), "Waiting for the scan to reach BTCUSDT.");
}

// At the window's normal size, with the tab open, the strategy and the baseline are in
// sight without scrolling, and so is the legend above the curves.
TEST_F(ScoreboardTabTest, StrategyAndBaselineAreInSightAtTheWindowsNormalSize) {
    myform form;
    form.resize(931, 708);
    form.ui->tabWidget_2->setCurrentWidget(form.scoreboard());
    form.show();
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    {
        Journal j;
        j.open(kJournalFile);
        std::vector<JournalEntry> rows;
        for (int i = 0; i < 700; ++i)
            rows.push_back(signal_at(now - 700 * 600 + i * 600, i % 3 ? "ETHUSDT" : "BTCUSDT"));
        j.append_all(rows);
    }
    note_closes({{"ETHUSDT", 2050.0}, {"BTCUSDT", 2030.0}});
    ScoreboardSnapshot s = realistic_snapshot(1);
    SignalSeries markers(s.closes.size(), 0);
    for (size_t i = 100; i < markers.size(); ++i) markers[i] = i < 300 ? 1 : i < 450 ? -1 : 1;
    std::array<SignalSeries, kRuleCount> none{};
    for (auto& r : none) r.assign(s.closes.size(), 0);
    std::array<bool, kRuleCount> on{};
    on.fill(true);
    ScoreboardSnapshot fired = make_scoreboard_snapshot("ETHUSDT", "1h", s.times, s.closes, none, markers, on);
    // The rules of the realistic walk, the strategy's markers above.
    for (size_t h = 0; h < fired.boards.size(); ++h)
        for (size_t r = 0; r + 1 < fired.boards[h].rows.size(); ++r) fired.boards[h].rows[r] = s.boards[h].rows[r];
    fired.serial = 1;
    bridge->show_scoreboard(std::make_shared<const ScoreboardSnapshot>(fired));
    QTableWidget* t = form.scoreboard()->table();
    ASSERT_TRUE(wait_until(
        [&] { return t->rowCount() == 18 && form.scoreboard()->journal_table()->model()->rowCount() == 500; }, 10000));
    pump_events(300);
    for (int row : {0, 1}) {
        const QRect cell_rect = t->visualRect(t->model()->index(row, 0));
        EXPECT_TRUE(t->viewport()->rect().contains(cell_rect)) << row;
    }
    EXPECT_FALSE(
        form.scoreboard()->plot()->legend->outerRect().intersects(form.scoreboard()->plot()->axisRect()->rect()));
    if (const char* shots = std::getenv("ZB_SCREENSHOT_DIR")) form.grab().save(QString(shots) + "/scoreboard_tab.png");
}

// Every pair of a scan run as the all-pairs job scores them: random walks of 600
// candles, rules R1..R8 switched on.
std::shared_ptr<const AllPairsScores> realistic_all_pairs(const std::vector<std::string>& pairs) {
    Settings settings;
    settings.indicator.fill(0);
    for (size_t k = 0; k < 8; ++k) settings.indicator[k] = 1;
    ScanRunCandles run{"1h", settings.indicator, settings.indicator_options, pairs, {}};
    std::uint64_t seed = 11;
    for (const std::string& pair : pairs) {
        CandleSeries c = random_walk(seed++, 600, 100, 17);
        PairAnalysis a = analyse_pair(c, settings, CandleShape::Sequences);
        run.pairs.push_back({pair, "1", std::move(c), std::move(a)});
    }
    AllPairsScorer scorer;
    return scorer.update(std::move(run));
}

int row_of(QTableWidget* t, const QString& name) {
    for (int r = 0; r < t->rowCount(); ++r)
        if (cell(t, r, 0) == name) return r;
    return -1;
}

QStringList scope_items(QComboBox* scope) {
    QStringList items;
    for (int i = 0; i < scope->count(); ++i) items << scope->itemText(i);
    return items;
}

// The scope menu: the chart pair's scoreboard, every pair's signals pooled, or one
// scanned pair; the pairs follow the latest scores.
TEST_F(ScoreboardTabTest, TheScopeMenuShowsTheChartPairAllPairsPooledOrOnePair) {
    ScoreboardTab tab;
    tab.resize(1000, 640);
    QComboBox* scope = tab.scope_menu();
    QTableWidget* t = tab.table();
    EXPECT_EQ(scope_items(scope), QStringList({"Chart pair", "All pairs"}));
    EXPECT_EQ(scope->currentIndex(), 0);
    bridge->show_scoreboard(std::make_shared<const ScoreboardSnapshot>(realistic_snapshot(1)));
    EXPECT_EQ(cell(t, 1, 1), "599");

    scope->setCurrentIndex(1);  // nothing pooled yet
    EXPECT_EQ(t->rowCount(), 0);
    EXPECT_EQ(tab.status()->text(), "No scan yet: press \"Start Bot\".");
    EXPECT_TRUE(tab.plot()->isHidden());  // the curves are the chart pair's

    const auto all = realistic_all_pairs({"ETHUSDT", "BTCUSDT", "XRPUSDT"});
    bridge->show_all_pairs(all);
    EXPECT_EQ(scope_items(scope), QStringList({"Chart pair", "All pairs", "ETHUSDT", "BTCUSDT", "XRPUSDT"}));
    EXPECT_EQ(scope->currentText(), "All pairs");
    ASSERT_EQ(t->rowCount(), 18);
    EXPECT_EQ(cell(t, 0, 0), "Strategy");
    EXPECT_EQ(cell(t, 1, 1), "1797");  // every candle of the three pairs with one after it
    EXPECT_TRUE(tab.status()->text().startsWith("All pairs: 3 pairs of the scan list on 1h, 1800 candles"))
        << tab.status()->text().toStdString();
    // Each share with its interval beside it.
    const DirectionScore& up = all->pooled[0].baseline.buys;
    EXPECT_EQ(t->item(1, 2)->text(), QString::number(up.hit_share(), 'f', 1));
    EXPECT_EQ(t->item(1, 2)->data(ScoreTable::kIntervalRole).toString(),
              QString("[%1, %2]").arg(up.hit_interval().low, 0, 'f', 1).arg(up.hit_interval().high, 0, 'f', 1));
    tab.horizon_menu()->setCurrentIndex(4);
    EXPECT_EQ(cell(t, 1, 1), QString::number(1800 - 3 * 24));
    if (const char* shots = std::getenv("ZB_SCREENSHOT_DIR"))
        tab.grab().save(QString(shots) + "/scoreboard_all_pairs.png");

    scope->setCurrentText("BTCUSDT");
    EXPECT_EQ(cell(t, 1, 1), QString::number(600 - 24));
    EXPECT_EQ(cell(t, row_of(t, "R1 SMA cross over"), 1), QString::number(all->pairs[1].boards[4].rows[0].buys.count));
    EXPECT_TRUE(tab.status()->text().startsWith("BTCUSDT on 1h, 600 candles of the latest scan"))
        << tab.status()->text().toStdString();
    if (const char* shots = std::getenv("ZB_SCREENSHOT_DIR"))
        tab.grab().save(QString(shots) + "/scoreboard_one_pair.png");

    // A pair no longer scored: the pooled view takes its place.
    bridge->show_all_pairs(realistic_all_pairs({"ETHUSDT", "XRPUSDT"}));
    EXPECT_EQ(scope_items(scope), QStringList({"Chart pair", "All pairs", "ETHUSDT", "XRPUSDT"}));
    EXPECT_EQ(scope->currentText(), "All pairs");
    EXPECT_EQ(cell(t, 1, 1), QString::number(1200 - 2 * 24));
    // New scores keep the pair chosen.
    scope->setCurrentText("XRPUSDT");
    bridge->show_all_pairs(realistic_all_pairs({"XRPUSDT", "ETHUSDT", "SOLUSDT"}));
    EXPECT_EQ(scope->currentText(), "XRPUSDT");

    scope->setCurrentIndex(0);
    EXPECT_FALSE(tab.plot()->isHidden());
    EXPECT_EQ(cell(t, 1, 1), "576");
    EXPECT_TRUE(tab.status()->text().startsWith("ETHUSDT on 1h, 600 candles")) << tab.status()->text().toStdString();
    if (const char* shots = std::getenv("ZB_SCREENSHOT_DIR"))
        tab.grab().save(QString(shots) + "/scoreboard_chart_pair.png");
}

// A share's interval is green when it lies wholly above the baseline's share of its
// side, red when wholly below, grey across it; the baseline's own is grey.
TEST_F(ScoreboardTabTest, IntervalsAreSetAgainstTheBaseline) {
    auto side = [](int hits, int misses) {
        DirectionScore d;
        d.count = d.scored = hits + misses;
        d.hits = hits;
        d.mean_change = d.median_change = 0;
        return d;
    };
    Scoreboard board;
    board.horizon = 1;
    for (size_t r = 0; r <= kRuleCount; ++r)
        board.rows.push_back({"R" + std::to_string(r + 1), true, side(0, 0), side(0, 0)});
    board.rows[0].buys = side(70, 30);   // [60.4, 78.1] above 50
    board.rows[1].buys = side(30, 70);   // below
    board.rows[2].buys = side(53, 47);   // [43.3, 62.5] across
    board.rows[3].sells = side(90, 10);  // against the sells' baseline of 20: above
    board.rows[kRuleCount].name = "Strategy";
    board.baseline = {"All candles", true, side(500, 500), side(200, 800)};
    auto scores = std::make_shared<AllPairsScores>();
    scores->time_frame = "1h";
    scores->pooled.assign(kScoreHorizons.size(), board);
    ScoreboardTab tab;
    tab.show_all_pairs(scores);
    tab.scope_menu()->setCurrentText("All pairs");
    QTableWidget* t = tab.table();
    ASSERT_EQ(t->rowCount(), 18);
    const auto verdict = [&](const char* row, int column) {
        return t->item(row_of(t, row), column)->data(ScoreTable::kVerdictRole).toInt();
    };
    EXPECT_EQ(verdict("R1", 2), 1);
    EXPECT_EQ(verdict("R2", 2), -1);
    EXPECT_EQ(verdict("R3", 2), 0);
    EXPECT_EQ(verdict("R4", 6), 1);
    EXPECT_EQ(verdict("R4", 2), 0);  // no signal, no interval
    EXPECT_TRUE(t->item(row_of(t, "R4"), 2)->data(ScoreTable::kIntervalRole).toString().isEmpty());
    EXPECT_EQ(verdict("All candles", 2), 0);
    EXPECT_EQ(t->item(row_of(t, "R1"), 2)->data(ScoreTable::kIntervalRole).toString(), "[60.4, 78.1]");
    if (const char* shots = std::getenv("ZB_SCREENSHOT_DIR")) {
        tab.resize(1000, 420);
        tab.grab().save(QString(shots) + "/scoreboard_intervals.png");
    }
}

}  // namespace
