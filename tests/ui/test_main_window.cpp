// The main window as built from the form: initial state, tab strips, secret
// fields, the EMA mask, the dock's width limit and the object names others use.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "core/stored_files.h"
#include "qcustomplot.h"
#include "signals/bot.h"
#include "support/gui_wait.h"
#include "support/test_support.h"
#include "ui/myform.h"
#include "ui/qt_bridge.h"
#include "ui/tabwidget.h"
#include "ui_form.h"

// Readable QString values in failure messages.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { form = std::make_unique<myform>(); }
    template <class T>
    T* find(const char* name) const {
        return form->findChild<T*>(name);
    }
    bool checked(const char* name) const { return find<QAbstractButton>(name)->isChecked(); }

    TempWorkdir dir;  // no settings file: the form keeps its initial values
    std::unique_ptr<myform> form;
};

TEST_F(MainWindowTest, OpensWithInitialTabsAndChoices) {
    EXPECT_EQ(windowform, form.get());
    EXPECT_EQ(form->objectName(), "MainWindow");
    EXPECT_EQ(form->windowTitle(), "Vidadiz Crypto Bot V.8.12");
    EXPECT_EQ(form->size(), QSize(931, 708));

    auto* settings = find<QTabWidget>("tabWidget");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->tabText(settings->currentIndex()), "Patterns");
    auto* bottom = find<QTabWidget>("tabWidget_2");
    EXPECT_EQ(bottom->tabText(bottom->currentIndex()), "Chart");
    EXPECT_EQ(bottom->tabPosition(), QTabWidget::South);

    for (const char* on : {"pattern_Head_and_Shoulder", "signal_via_notfication", "signal_single_signal",
                           "signal_recommendation_all", "symbols_ETHUSDT", "indicator_SMA"})
        EXPECT_TRUE(checked(on)) << on;
    for (const char* off : {"pattern_Double_Top", "signal_via_telegram", "signal_via_file", "signal_chained_signal",
                            "signal_recommendation_only", "symbols_BTCUSDT", "indicator_sar"})
        EXPECT_FALSE(checked(off)) << off;
    EXPECT_EQ(find<QComboBox>("symbols_time_frame")->currentText(), "5 min");
    EXPECT_EQ(find<QComboBox>("minimum_resemblance")->currentText(), "65");
    EXPECT_EQ(find<QComboBox>("minimum_resemblance")->count(), 7);
}

// A settings file that cannot be read, or holds values of the wrong kinds, never
// stops the window from opening; an unreadable one leaves the initial values.
TEST_F(MainWindowTest, BadSettingsFileStillOpensTheWindow) {
    form.reset();
    write_file(dir.path() / kSettingsFile, "\x80\x04garbage");
    form = std::make_unique<myform>();
    EXPECT_TRUE(checked("pattern_Head_and_Shoulder"));
    EXPECT_TRUE(checked("signal_via_notfication"));
    EXPECT_EQ(find<QLineEdit>("indicator_options_sma_fast")->text(), "7");

    form.reset();
    write_stored(dir.path() / kSettingsFile, PyList(18, PyValue(PyList{})));
    EXPECT_NO_THROW(form = std::make_unique<myform>());
    EXPECT_EQ(windowform, form.get());
}

TEST_F(MainWindowTest, DestroyingTheWindowSaysEndAndForgetsIt) {
    testing::internal::CaptureStdout();
    form.reset();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "end\n");
    EXPECT_EQ(windowform, nullptr);
}

TEST_F(MainWindowTest, RadioGroupsKeepOneChoiceEach) {
    find<QRadioButton>("signal_via_telegram")->click();
    EXPECT_FALSE(checked("signal_via_notfication"));
    EXPECT_TRUE(checked("signal_single_signal"));  // another group is untouched
    find<QRadioButton>("signal_chained_signal")->click();
    EXPECT_FALSE(checked("signal_single_signal"));
    EXPECT_TRUE(checked("signal_via_telegram"));
}

TEST_F(MainWindowTest, SettingsTabsStandWestWithWideHorizontalTabs) {
    auto* settings = find<QTabWidget>("tabWidget");
    EXPECT_NE(dynamic_cast<TabWidget*>(settings), nullptr);
    EXPECT_EQ(settings->tabPosition(), QTabWidget::West);
    auto* bar = qobject_cast<HorizontalTabBar*>(settings->tabBar());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->elideMode(), Qt::ElideNone);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    const QStringList texts = {"General ",   "My Strategy",       "Signal",  "Symbols",
                               "Indicators", "Indicator Options", "Patterns"};
    ASSERT_EQ(bar->count(), texts.size());
    for (int i = 0; i < bar->count(); ++i) {
        EXPECT_EQ(bar->tabText(i), texts[i]);
        const QRect tab = bar->tabRect(i);
        EXPECT_GE(tab.width(), tab.height()) << texts[i].toStdString();
        EXPECT_GE(tab.width(), bar->fontMetrics().horizontalAdvance(texts[i])) << texts[i].toStdString();
    }
}

TEST_F(MainWindowTest, SecretFieldsAreMaskedButKeepTheTypedText) {
    for (const char* name : {"General_api_secret", "General_pass", "signal_token"}) {
        auto* field = find<QLineEdit>(name);
        EXPECT_EQ(field->echoMode(), QLineEdit::Password) << name;
        QTest::keyClicks(field, "s3cr3t");
        EXPECT_EQ(field->text(), "s3cr3t") << name;
        EXPECT_NE(field->displayText(), "s3cr3t") << name;
    }
    EXPECT_EQ(find<QLineEdit>("General_api_key")->echoMode(), QLineEdit::Normal);
}

TEST_F(MainWindowTest, EmaFieldTakesDigitsOnlyAndKeepsItsHyphens) {
    auto* ema = find<QLineEdit>("indicator_options_ema1");
    EXPECT_EQ(ema->inputMask(), "00-00-00");
    EXPECT_EQ(ema->text(), "07-25-99");
    ema->clear();
    EXPECT_EQ(ema->text(), "--");
    ema->setFocus();
    ema->home(false);
    QTest::keyClicks(ema, "1x2y34a56");
    EXPECT_EQ(ema->text(), "12-34-56");
    EXPECT_EQ(find<QLineEdit>("indicator_options_sma_fast")->text(), "7");
    EXPECT_EQ(find<QLineEdit>("indicator_options_macd_slow_period")->text(), "26");
}

TEST_F(MainWindowTest, DockNeverGrowsPast360) {
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    for (int width : {931, 1600, 2400}) {
        form->resize(width, 708);
        QApplication::processEvents();
        EXPECT_LE(find<QDockWidget>("dockWidget")->width(), 360) << width;
        EXPECT_GT(find<QTabWidget>("tabWidget_2")->width(), width - 360 - 80) << width;
    }
}

TEST_F(MainWindowTest, CaptionsAreOrange) {
    for (const char* name : {"label_7", "label_8", "label_28", "label_9", "label_27", "label_32", "label_33"})
        EXPECT_EQ(find<QLabel>(name)->styleSheet(), "color: rgb(255, 115, 45);") << name;
    EXPECT_TRUE(find<QLabel>("label")->styleSheet().isEmpty());
}

TEST_F(MainWindowTest, MarketTableHasItsCentredHeader) {
    auto* table = find<QTableWidget>("tableWidget");
    ASSERT_EQ(table->columnCount(), 5);
    const QStringList header = {"Name", "Icon", "Price", "24h low", "24h high"};
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(table->horizontalHeaderItem(c)->text(), header[c]);
        EXPECT_EQ(table->horizontalHeaderItem(c)->textAlignment(), Qt::AlignCenter);
    }
    EXPECT_EQ(table->textElideMode(), Qt::ElideRight);
}

// Other parts of the program find these widgets by name at run time.
struct Named {
    const char* name;
    const char* cls;
};
const Named kNamed[] = {
    {"centralwidget", "QWidget"},
    {"dockWidget", "QDockWidget"},
    {"dockWidgetContents", "QWidget"},
    {"menubar", "QMenuBar"},
    {"statusbar", "QStatusBar"},
    {"pushButton_save", "QPushButton"},
    {"pushButton_start", "QPushButton"},
    {"pushButton_Set_Default", "QPushButton"},
    {"pushButton_save_strategy", "QPushButton"},
    {"pushButton_Rescale", "QPushButton"},
    {"pushButton_Load_strategy", "QPushButton"},
    {"General_api_key", "QLineEdit"},
    {"General_Service_Code", "QLineEdit"},
    {"General_Connect_ID", "QLineEdit"},
    {"my_strategy_txt", "QLineEdit"},
    {"signal_chane", "QLineEdit"},
    {"symbols_txt_5", "QLineEdit"},
    {"symbols_LTCUSDT", "QCheckBox"},
    {"indicator_options_violent_moves", "QLineEdit"},
    {"indicator_options_macd_signal_period", "QLineEdit"},
    {"label_30", "QLabel"},
    {"Flag Type A", "QCheckBox"},
    {"Inv. Flag Type A", "QCheckBox"},
    {"Flag Type B", "QCheckBox"},
    {"Inv. Flag Type B", "QCheckBox"},
    {"pattern_Inv_Head_and_Shoulder", "QCheckBox"},
    {"pattern_Tripple_Bottom", "QCheckBox"},
    {"listWidget_console", "QListWidget"},
    {"chart_comboBox_1", "QComboBox"},
    {"chart_comboBox_2", "QComboBox"},
    {"chart_comboBox_3", "QComboBox"},
    {"widget", "QCustomPlot"},
    {"tableWidget", "QTableWidget"},
};

TEST_F(MainWindowTest, WidgetsCarryTheirObjectNames) {
    for (const auto& [name, cls] : kNamed) {
        auto* w = find<QWidget>(name);
        ASSERT_NE(w, nullptr) << name;
        EXPECT_TRUE(w->inherits(cls)) << name;
    }
    // The flag boxes are reached by member, not by a pattern_ object name.
    EXPECT_EQ(form->ui->pattern_Custom_Pattern_3->objectName(), "Flag Type B");
    EXPECT_EQ(find<QWidget>("pattern_Custom_Pattern_1"), nullptr);

    const char* indicators[] = {"SMA",  "bb",  "ha",       "vm",    "td",   "min", "max", "div",
                                "conv", "ema", "stochrsi", "stoch", "macd", "mfi", "atr", "sar"};
    auto* column = find<QWidget>("verticalLayoutWidget");
    for (size_t i = 0; i < std::size(indicators); ++i) {
        const auto name = QString("indicator_") + indicators[i];
        auto* box = find<QCheckBox>(name.toUtf8());
        ASSERT_NE(box, nullptr) << name.toStdString();
        EXPECT_EQ(column->layout()->indexOf(box), int(i)) << name.toStdString();
    }
}

}  // namespace

namespace {

// Hands `progress` to the window as the scan does, through the bridge.
void hand_over(const ScanProgress& progress) {
    QtBridge(nullptr).show_scan_progress(progress);
}

}  // namespace

// The status bar tells how far the scan run is and when the last complete one ended.
TEST_F(MainWindowTest, StatusBarShowsTheScanProgress) {
    myform form;
    QLabel* label = form.scan_progress_label();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "");  // nothing before the first run
    const std::int64_t end = QDateTime(QDate(2026, 12, 16), QTime(10, 15, 3)).toSecsSinceEpoch();
    hand_over(ScanProgress{true, 12, 97, 0, 0});
    QTRY_COMPARE(label->text(), QString("Pairs scanned: 12 of 97"));
    hand_over(ScanProgress{false, 97, 97, end, 2.44});
    QTRY_COMPARE(label->text(), QString("Pairs scanned: 97 of 97   Last complete run: 10:15:03, 2.4 s"));
    hand_over(ScanProgress{true, 3, 97, end, 2.44});
    QTRY_COMPARE(label->text(), QString("Pairs scanned: 3 of 97   Last complete run: 10:15:03, 2.4 s"));
    // The first run after start scans one pair of the list, and says so.
    hand_over(ScanProgress{true, 0, 1, 0, 0, true, 97});
    QTRY_COMPARE(label->text(), QString("First run after start: pair 0 of 1 (97 pairs configured)"));
    hand_over(ScanProgress{false, 1, 1, end, 0.1, true, 1});
    QTRY_COMPARE(
        label->text(),
        QString("First run after start: pair 1 of 1 (1 pair configured)   Last complete run: 10:15:03, 0.1 s"));
}

// At the window's normal size the status bar's text fits, also in a font as wide as
// Windows' own; when it cannot fit on one line it takes two.
TEST_F(MainWindowTest, StatusBarTextFitsOrWrapsAtTheNormalSize) {
    const std::int64_t end = QDateTime(QDate(2026, 12, 16), QTime(16, 53, 35)).toSecsSinceEpoch();
    form->resize(931, 708);
    form->show();
    QLabel* label = form->scan_progress_label();
    for (const double scale : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(scale);
        QFont font = form->font();
        font.setPointSizeF(font.pointSizeF() * scale);
        label->setFont(font);
        hand_over(ScanProgress{true, 1, 1, end, 0.1, true, 97});
        ASSERT_TRUE(wait_until([&] { return label->text().contains("Last complete run: 16:53:35, 0.1 s"); }, 5000));
        pump_events(600);  // the bar lays the new text out
        const QStringList lines = label->text().split('\n');
        EXPECT_LE(lines.size(), 2);
        const QRect inside = label->contentsRect();
        for (const QString& line : lines)
            EXPECT_LE(label->fontMetrics().horizontalAdvance(line), inside.width()) << line.toStdString();
        // As tall as the text needs: every line whole, in this font's own line spacing.
        EXPECT_GE(inside.height(),
                  label->fontMetrics().boundingRect(inside, int(label->alignment()), label->text()).height());
        const QRect on_window(label->mapTo(form.get(), QPoint(0, 0)), label->size());
        EXPECT_TRUE(form->rect().contains(on_window));
        if (scale == 1.0) {
            EXPECT_EQ(lines.size(), 1);
        }
        if (const char* shots = std::getenv("ZB_SCREENSHOT_DIR")) {
            form->grab().save(QString(shots) + QString("/status_bar_%1.png").arg(scale));
        }
    }
}

// The scan reads the chart pair for every pair it processes. A GUI thread busy for
// seconds (a slow refresh, a long sort) must not hold it: the pair the user chose is
// there at once, and a change reaches the next read.
TEST(ChartPairForTheScan, IsReadWithoutWaitingForTheGuiThread) {
    TempWorkdir dir;
    myform form;
    form.ui->symbols_BTCUSDT->setChecked(true);
    form.set_chart_comboBox();
    form.ui->chart_comboBox_1->setCurrentText("BTCUSDT");
    set_gui_bridge(std::make_shared<QtBridge>(&form));
    std::atomic<bool> reading{true};
    std::atomic<long long> longest_ms{0};
    std::atomic<int> reads{0}, wrong{0};
    std::atomic<bool> done{false};
    std::thread scan([&] {
        while (reading) {
            const auto start = std::chrono::steady_clock::now();
            const std::string pair = gui_bridge()->chart_pair();
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            longest_ms = std::max<long long>(longest_ms, ms);
            if (pair != "BTCUSDT") ++wrong;
            ++reads;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        done = true;
    });
    QThread::msleep(1500);  // the GUI thread busy, its event loop not turning
    reading = false;
    // A read still waiting for the GUI thread is answered once its loop turns again.
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    scan.join();
    EXPECT_GT(reads, 20) << "the scan waited for the GUI thread";
    EXPECT_LT(longest_ms, 500);
    EXPECT_EQ(wrong, 0);

    form.ui->chart_comboBox_1->setCurrentText("ETHUSDT");
    std::string after;
    std::thread([&] { after = gui_bridge()->chart_pair(); }).join();
    EXPECT_EQ(after, "ETHUSDT");
    set_gui_bridge(nullptr);
}
