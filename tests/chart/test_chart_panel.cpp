// The chart panel on a real QCustomPlot, driven through the same widget names as the
// settings form, with series sets published as the scan cycle publishes them.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include "chart/chart_panel.h"
#include "chart/chart_tables.h"
#include "support/test_support.h"

namespace {

// Stands for "no point at this key" in value_at() and in the marker cases; since NaN compares
// unequal even to itself, it has to be tested with std::isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const char* const kBoxes[] = {"indicator_SMA",  "indicator_bb",  "indicator_ha",       "indicator_vm",
                              "indicator_td",   "indicator_min", "indicator_max",      "indicator_div",
                              "indicator_conv", "indicator_ema", "indicator_stochrsi", "indicator_stoch",
                              "indicator_macd", "indicator_mfi", "indicator_atr",      "indicator_sar"};

// Builds 2000 keys in seconds, newest first, from an interval in minutes: with 60 the keys lie
// 3600 apart, so keys[18] is 64800 seconds older than keys[0].
TimeTable make_table(int interval, std::int64_t newest = 1'700'000'000) {
    TimeTable t;
    t.g_interval = interval;
    for (int i = 0; i < 2000; ++i) t.keys.push_back(newest - std::int64_t(i) * interval * 60);
    return t;
}

// Every indicator series is a constant of its own, so a graph's values tell which
// series filled it; candles rise by one per candle.
ChartSeriesSet make_set(const std::string& pair, size_t n) {
    ChartSeriesSet s;
    s.pair = pair;
    s.g_load = true;
    auto flat = [n](double v) { return std::vector<double>(n, v); };
    // Candles run oldest first, the reverse of the time table, so index n - 1 belongs at keys[0].
    // With n = 500 the newest close is 101 + 499 = 600.
    for (size_t i = 0; i < n; ++i) {
        s.g_opens.push_back(100 + double(i));
        s.g_closes.push_back(101 + double(i));
        s.g_highs.push_back(102 + double(i));
        s.g_lows.push_back(99 + double(i));
    }
    s.g_SMA = {flat(1), flat(2)};
    s.g_EMA = {flat(3), flat(4), flat(5)};
    s.g_BB = {flat(6), flat(7), flat(8)};
    s.g_tema = flat(9);
    s.g_dema = flat(10);
    s.g_stoch = {flat(11), flat(12)};
    s.g_STOCH = {flat(13), flat(14)};
    s.g_stochrsi = {flat(15), flat(16)};
    s.g_PSAR = flat(17);
    s.g_MACD = {flat(18), flat(19)};
    s.g_RSI = flat(20);
    s.g_MFI = flat(21);
    s.g_ATR = flat(22);
    // Zero means no signal, so neither marker graph gets a visible point unless a test replaces
    // this series.
    s.g_my_strategy_data = flat(0);
    return s;
}

class ChartPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&form);
        for (const char* name : {"chart_comboBox_1", "chart_comboBox_2", "chart_comboBox_3"}) {
            auto* box = new QComboBox(&form);
            box->setObjectName(name);
            layout->addWidget(box);
        }
        // Qt makes the first item added to an empty combo box current, so the pair starts as
        // ETHUSDT. A set published for another pair stays undrawn until this menu is changed.
        menu(1)->addItems({"ETHUSDT", "BTCUSDT"});
        for (int m : {2, 3}) menu(m)->addItems(indicator_menu_items());
        single = new QRadioButton("Single Signal", &form);
        single->setObjectName("signal_single_signal");
        chained = new QRadioButton("Chained Signal", &form);
        chained->setObjectName("signal_chained_signal");
        single->setChecked(true);
        for (const char* name : kBoxes) {
            auto* box = new QCheckBox(name, &form);
            box->setObjectName(name);
        }
        plot = new QCustomPlot(&form);
        plot->setObjectName("widget");
        plot->resize(800, 600);
        // Created last, once every named widget exists on the form.
        panel = std::make_unique<ChartPanel>(plot, &form);
        // The time table and the series set are globals shared by all tests in the process. Each
        // test starts with an hourly table and an empty set, and TearDown() empties both so that
        // nothing leaks into the next one.
        g_horizontal_table.set(make_table(60));
        g_chart_series.set(ChartSeriesSet{});
    }
    void TearDown() override {
        g_horizontal_table.set(TimeTable{});
        g_chart_series.set(ChartSeriesSet{});
    }

    QComboBox* menu(int i) { return form.findChild<QComboBox*>(QString("chart_comboBox_%1").arg(i)); }
    void check(const char* box, bool on = true) { form.findChild<QCheckBox*>(box)->setChecked(on); }
    void publish(ChartSeriesSet s) { g_chart_series.set(std::move(s)); }

    QStringList graph_names() const {
        QStringList names;
        for (int i = 0; i < plot->graphCount(); ++i) names << plot->graph(i)->name();
        return names;
    }
    QStringList lower_graph_names() const {
        QStringList names;
        // Without a lower panel the list stays empty, so a test can compare names without checking
        // for the panel first.
        if (panel->lower_panel())
            for (QCPGraph* g : panel->lower_panel()->graphs()) names << g->name();
        return names;
    }
    QCPGraph* graph(const QString& name) const {
        // Returns the first graph of that name, so the second of two equal menu entries can only
        // be reached by its index. A missing name gives nullptr, which value_at() does not check
        // for.
        for (int i = 0; i < plot->graphCount(); ++i)
            if (plot->graph(i)->name() == name) return plot->graph(i);
        return nullptr;
    }
    // The graph's value at time-table entry k (k = 0 newest), NaN when it has none.
    double value_at(QCPGraph* g, size_t k) const {
        const double key = double(g_horizontal_table.get()->keys[k]);
        // With false, findBegin() gives the first point at or after the key instead of one point
        // earlier. The exact comparison below then keeps a later neighbour from passing as the
        // value of a key that has no point.
        auto it = g->data()->findBegin(key, false);
        return it != g->data()->constEnd() && it->key == key ? it->value : kNaN;
    }

    // Members are destroyed in reverse order: the panel goes first, while the plot and the widgets
    // it was given still exist, and the form then deletes those as its children.
    QWidget form;
    QRadioButton* single = nullptr;
    QRadioButton* chained = nullptr;
    QCustomPlot* plot = nullptr;
    std::unique_ptr<ChartPanel> panel;
};

// The candles are a plottable but not a QCPGraph, hence one plottable and no graph. The indicator
// menus are left at their first entry, which adds nothing.
TEST_F(ChartPanelTest, NothingSelectedDrawsOnlyTheCandlesNamedAfterThePair) {
    publish(make_set("ETHUSDT", 50));
    panel->on_refresh_graph();
    EXPECT_EQ(plot->plottableCount(), 1);
    EXPECT_EQ(plot->graphCount(), 0);
    ASSERT_NE(panel->candles(), nullptr);
    EXPECT_EQ(panel->candles()->name(), "ETHUSDT");
    EXPECT_EQ(panel->candles()->data()->size(), 50);
    EXPECT_EQ(panel->lower_panel(), nullptr);
}

// Graphs come in a fixed order: the checked boxes, then menu 2, then menu 3, then the two markers.
// The positions matter because set_data_grph() addresses a graph by its index, so a wrong order
// would put a series into the wrong graph.
TEST_F(ChartPanelTest, WorkedExampleGivesTheGraphOrderAndFillsEachGraphWithItsSeries) {
    chained->setChecked(true);
    check("indicator_SMA");
    check("indicator_macd");
    check("indicator_ha");  // draws nothing
    menu(2)->setCurrentText("RSI");
    menu(3)->setCurrentText("BB");
    panel->load_strategy();
    publish(make_set("ETHUSDT", 100));
    panel->on_refresh_graph();

    EXPECT_EQ(graph_names(), QStringList({"small_ma", "large_ma", "macd fast", "macd slow", "RSI", "upper_band",
                                          "mid_band", "lower_band", "Buy Signal", "Sell Signal"}));
    // These graphs appear in both lists, because the plot counts the graphs of all its axis rects
    // while the lower panel reports just its own.
    EXPECT_EQ(lower_graph_names(), QStringList({"macd fast", "macd slow", "RSI"}));
    // The report pictures learn what the chart shows, in the same order.
    EXPECT_EQ(g_chart_overlays.get()->groups,
              (std::vector<std::string>{"indicator_SMA", "indicator_macd", "RSI", "BB"}));
    EXPECT_TRUE(panel->state().g_grid_botumned);
    EXPECT_EQ(plot->plotLayout()->rowCount(), 2);

    const std::pair<const char*, double> expected[] = {{"small_ma", 1},   {"large_ma", 2},  {"macd fast", 18},
                                                       {"macd slow", 19}, {"RSI", 20},      {"upper_band", 6},
                                                       {"mid_band", 7},   {"lower_band", 8}};
    // Each series is constant, so one entry is enough to tell them apart: 18 under "macd fast" can
    // only have come from the first MACD series.
    for (const auto& [name, v] : expected) EXPECT_EQ(value_at(graph(name), 0), v) << name;
    EXPECT_EQ(graph("mid_band")->pen().color(), kOrange);
    EXPECT_EQ(graph("Buy Signal")->scatterStyle().shape(), QCPScatterStyle::ssTriangle);
    EXPECT_EQ(graph("Sell Signal")->scatterStyle().shape(), QCPScatterStyle::ssTriangleInverted);
    EXPECT_EQ(graph("Sell Signal")->lineStyle(), QCPGraph::lsNone);
}

TEST_F(ChartPanelTest, AllTenOverlaysKeepTableOrderAndTheirPanels) {
    chained->setChecked(true);
    for (const char* box : kBoxes) check(box);
    panel->load_strategy();
    publish(make_set("ETHUSDT", 30));
    panel->on_refresh_graph();
    // The expected names are read from the overlay table, so the order checked is the table's and
    // not the order in which the boxes were ticked.
    QStringList expected;
    for (const GraphGroup& g : overlay_graph_table())
        for (const GraphDef& s : g.graphs) expected << s.name;
    expected << "Buy Signal"
             << "Sell Signal";
    EXPECT_EQ(graph_names(), expected);
    EXPECT_EQ(lower_graph_names(), QStringList({"macd fast", "macd slow", "mfi", "atr"}));
    // The two stochastics stay on the price axis; the sar graph is dots only.
    EXPECT_EQ(graph("fast_stoch")->valueAxis(), plot->yAxis);
    EXPECT_EQ(value_at(graph("slow_stochrsi"), 0), 16);
    EXPECT_EQ(graph("sar")->scatterStyle().size(), 4);
    EXPECT_EQ(graph("sar")->lineStyle(), QCPGraph::lsNone);
}

// With Single Signal chosen the ticked boxes add no overlay, even though a strategy is loaded;
// only the menu graphs and the markers remain.
TEST_F(ChartPanelTest, SingleSignalWithStrategyShowsOnlyMenusAndMarkers) {
    for (const char* box : kBoxes) check(box);
    menu(2)->setCurrentText("PSAR");
    menu(3)->setCurrentText("PSAR");  // the same entry twice gives its graph twice
    panel->load_strategy();
    publish(make_set("ETHUSDT", 30));
    panel->on_refresh_graph();
    EXPECT_EQ(graph_names(), QStringList({"PSAR", "PSAR", "Buy Signal", "Sell Signal"}));
    // The menu's PSAR uses dots of size 6, the overlay's "sar" graph dots of size 4.
    EXPECT_EQ(plot->graph(0)->scatterStyle().size(), 6);
    EXPECT_EQ(panel->lower_panel(), nullptr);
}

// Overlays and markers need load_strategy() first, whereas menu graphs do not. Nothing is
// published here either: the graphs are created from the selection alone and wait for data.
TEST_F(ChartPanelTest, ChainedWithoutLoadedStrategyShowsNoOverlayAndNoMarker) {
    chained->setChecked(true);
    check("indicator_SMA");
    menu(2)->setCurrentText("STOCH");
    panel->on_refresh_graph();
    EXPECT_EQ(graph_names(), QStringList({"STOCH Fast", "STOCH Slow"}));
    EXPECT_EQ(lower_graph_names(), graph_names());
}

TEST_F(ChartPanelTest, MarkersSitBelowTheLowOrAboveTheHighWithinFiveUnits) {
    struct Case {
        double signal, low, high;
        double buy, sell;
    };
    // The expected gap is 2.4 at a price of 3000, which is 0.08 percent, and 5 at 10000, where the
    // same share would be 8 and the limit applies. A buy is measured from the low, a sell from the
    // high, and a zero signal gives neither.
    const Case cases[] = {
        {+1, 3000, 3010, 2997.6, kNaN}, {+1, 10000, 10010, 9995, kNaN}, {-1, 2990, 3000, kNaN, 3002.4},
        {-1, 9990, 10000, kNaN, 10005}, {0, 3000, 3010, kNaN, kNaN},
    };
    panel->load_strategy();
    for (const Case& c : cases) {
        ChartSeriesSet s = make_set("ETHUSDT", 3);
        // The last element is the newest candle, so the signal and the changed price meet at
        // time-table entry 0, where both markers are read below.
        s.g_lows.back() = c.low;
        s.g_highs.back() = c.high;
        s.g_my_strategy_data = {0, 0, c.signal};
        publish(s);
        panel->on_refresh_graph();
        const double buy = value_at(graph("Buy Signal"), 0), sell = value_at(graph("Sell Signal"), 0);
        auto same = [](double got, double want) {
            // An expected NaN needs its own test, since a difference with NaN is never below the
            // tolerance. The tolerance absorbs rounding in values such as 2997.6.
            return std::isnan(want) ? std::isnan(got) : std::abs(got - want) < 1e-9;
        };
        EXPECT_TRUE(same(buy, c.buy)) << c.signal << " low " << c.low << ": buy marker " << buy;
        EXPECT_TRUE(same(sell, c.sell)) << c.signal << " high " << c.high << ": sell marker " << sell;
    }
}

// The interval is in minutes and the width in key units, which are seconds: 5 * 60 * 0.7 = 210.
TEST_F(ChartPanelTest, CandleWidthIsSeventyPercentOfTheInterval) {
    for (auto [interval, width] : {std::pair{10080, 423360.0}, {5, 210.0}, {1440, 60480.0}}) {
        g_horizontal_table.set(make_table(interval));
        publish(make_set("ETHUSDT", 20));
        panel->on_refresh_graph();
        EXPECT_DOUBLE_EQ(panel->candles()->width(), width) << interval;
    }
}

// Series are aligned at their newest end. 500 candles fill keys[499] to keys[0], and the older
// keys get no point.
TEST_F(ChartPanelTest, ShortSeriesOccupyTheNewestKeysAndLongOnesAreCutAt2000) {
    menu(2)->setCurrentText("RSI");
    publish(make_set("ETHUSDT", 500));
    panel->on_refresh_graph();
    const auto& keys = g_horizontal_table.get()->keys;
    auto candles = panel->candles()->data();
    ASSERT_EQ(candles->size(), 500);
    EXPECT_EQ(candles->constBegin()->key, double(keys[499]));
    EXPECT_EQ((candles->constEnd() - 1)->key, double(keys[0]));
    EXPECT_EQ((candles->constEnd() - 1)->close, 101 + 499);  // the newest candle at entry 0
    EXPECT_EQ(graph("RSI")->data()->size(), 500);
    EXPECT_EQ(graph("RSI")->data()->constBegin()->key, double(keys[499]));

    publish(make_set("ETHUSDT", 2300));
    panel->on_refresh_data_graph();
    // Of 2300 candles the oldest 300 are dropped, so the newest close, 101 + 2299 = 2400, is still
    // drawn. max_len_time keeps the uncut length.
    EXPECT_EQ(panel->candles()->data()->size(), 2000);
    EXPECT_EQ((panel->candles()->data()->constEnd() - 1)->close, 101 + 2299);
    EXPECT_EQ(panel->state().max_len_time, 2300u);
}

// A rebuild must undo the layout as well as the graphs: the second axis rect and the state flag go
// once no selected indicator needs the lower panel.
TEST_F(ChartPanelTest, RebuildWithoutLowerGraphsRemovesTheLowerPanel) {
    menu(2)->setCurrentText("MACD");
    publish(make_set("ETHUSDT", 40));
    panel->on_refresh_graph();
    ASSERT_NE(panel->lower_panel(), nullptr);
    menu(2)->setCurrentText("SMA");
    panel->on_refresh_graph();
    EXPECT_EQ(panel->lower_panel(), nullptr);
    EXPECT_FALSE(panel->state().g_grid_botumned);
    EXPECT_EQ(plot->axisRectCount(), 1);
    EXPECT_EQ(graph_names(), QStringList({"small_ma", "large_ma"}));
}

// The ATR selection creates a lower panel, and from then on rebuilds add no legend entries, even
// for EMA, which is drawn on the price axis. The empty legend itself stays visible.
TEST_F(ChartPanelTest, LegendEntriesStopForGoodOnceALowerPanelExisted) {
    menu(2)->setCurrentText("SMA");
    panel->on_refresh_graph();
    EXPECT_EQ(plot->legend->itemCount(), 3);  // candles and two averages
    menu(2)->setCurrentText("ATR");
    panel->on_refresh_graph();
    menu(2)->setCurrentText("EMA");
    panel->on_refresh_graph();
    EXPECT_EQ(plot->legend->itemCount(), 0);
    EXPECT_TRUE(plot->legend->visible());
}

TEST_F(ChartPanelTest, RescaleShowsTheNineteenNewestCandlesAndLinksThePanels) {
    menu(2)->setCurrentText("MFI");
    publish(make_set("ETHUSDT", 200));
    panel->on_refresh_graph();
    const auto& keys = g_horizontal_table.get()->keys;
    // The view starts at the nineteenth newest key and ends one hourly interval past the newest:
    // 64800 + 3600 = 68400 seconds wide.
    const QCPRange expected{double(keys[18]), double(keys[0]) + 3600};
    EXPECT_EQ(plot->xAxis->range(), expected);
    EXPECT_EQ(panel->lower_panel()->axis(QCPAxis::atBottom)->range(), expected);

    // A drag in the lower panel moves the main panel; a refresh with a lower panel resets the view.
    panel->lower_panel()->axis(QCPAxis::atBottom)->setRange(1, 2);
    EXPECT_EQ(plot->xAxis->range(), QCPRange(1, 2));
    // A data refresh is enough to discard the dragged range; no rebuild of the graphs is needed
    // for it.
    panel->on_refresh_data_graph();
    EXPECT_EQ(plot->xAxis->range(), expected);

    // Prices are fitted to all candles drawn and shown on the right axis.
    EXPECT_EQ(plot->yAxis->range(), QCPRange(99, 102 + 199));
    EXPECT_EQ(plot->yAxis2->range(), plot->yAxis->range());
    EXPECT_TRUE(plot->yAxis2->visible());
    EXPECT_FALSE(plot->yAxis->visible());

    // The cast yields a null pointer for any other ticker type, so the assertion must come before
    // the ticker is used.
    auto ticker = plot->xAxis->ticker().dynamicCast<QCPAxisTickerDateTime>();
    ASSERT_TRUE(ticker);
    EXPECT_EQ(ticker->dateTimeFormat(), "d/M/yyyy\nh:m:s");
    EXPECT_EQ(ticker->dateTimeSpec(), Qt::UTC);
}

// An empty table has no nineteenth key to start the view from, so rescale() must leave the range
// alone. The range is set by hand after the refresh so that any change by rescale() itself would
// show.
TEST_F(ChartPanelTest, RescaleBeforeTheFirstTimeTableOnlyFitsTheAxes) {
    g_horizontal_table.set(TimeTable{});
    panel->on_refresh_graph();
    plot->xAxis->setRange(5, 6);
    panel->rescale();
    EXPECT_EQ(plot->xAxis->range(), QCPRange(5, 6));  // no data, no table: nothing to fit
}

TEST_F(ChartPanelTest, NothingIsDrawnBeforeTheFirstPublicationOrForAnotherPair) {
    ChartSeriesSet unloaded = make_set("ETHUSDT", 20);
    // The set holds 20 full candles for the selected pair, so the cleared load flag is the one
    // thing that keeps them from being drawn.
    unloaded.g_load = false;
    publish(unloaded);
    panel->on_refresh_graph();
    EXPECT_EQ(panel->candles()->data()->size(), 0);

    publish(make_set("ETHUSDT", 20));
    menu(2)->setCurrentText("SMA");
    panel->on_refresh_graph();
    ASSERT_EQ(panel->candles()->data()->size(), 20);

    // The user picks another pair: the old pair's candles must not appear under its name.
    menu(1)->setCurrentText("BTCUSDT");
    // The published set is still the one for ETHUSDT. The candle name follows the menu at once,
    // while candles and graphs stay empty until a set for BTCUSDT arrives.
    panel->on_refresh_graph();
    EXPECT_EQ(panel->candles()->name(), "BTCUSDT");
    EXPECT_EQ(panel->candles()->data()->size(), 0);
    EXPECT_EQ(graph("small_ma")->data()->size(), 0);

    publish(make_set("BTCUSDT", 25));
    // The graphs already exist from the rebuild above, so refreshing the data alone fills them.
    panel->on_refresh_data_graph();
    EXPECT_EQ(panel->candles()->data()->size(), 25);
    EXPECT_EQ(graph("small_ma")->data()->size(), 25);
}

TEST_F(ChartPanelTest, SetDataGrphSkipsPositionsPastTheLastGraph) {
    menu(2)->setCurrentText("RSI");
    panel->on_refresh_graph();
    const auto keys = g_horizontal_table.get()->keys;
    // The only graph is at position 0, so 1 and -1 must be ignored without adding a graph or
    // reading out of range.
    panel->set_data_grph(1, keys, {1, 2, 3});
    panel->set_data_grph(-1, keys, {1, 2, 3});
    panel->set_data_grph(0, keys, {1, 2, 3});
    EXPECT_EQ(plot->graphCount(), 1);
    // The last value belongs to the newest key: of {1, 2, 3}, 3 lands at keys[0] and 1 at keys[2].
    EXPECT_EQ(value_at(plot->graph(0), 0), 3);
    EXPECT_EQ(value_at(plot->graph(0), 2), 1);
}

}  // namespace
