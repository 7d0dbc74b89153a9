// The chart panel inside the real window: menus redraw it, "Load Strategy" adds the
// markers and "Rescale" resets the view.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <memory>

#include "chart/chart_panel.h"
#include "core/shared_state.h"
#include "support/test_support.h"
#include "ui/myform.h"

namespace {

// Candle i opens at 2000 + i and closes one higher, with its high one above the close and its low
// one below the open. Candle 3 has open 2003, close 2004, high 2005 and low 2002.
ChartSeriesSet rising_set(const std::string& pair, size_t n) {
    ChartSeriesSet s;
    s.pair = pair;
    s.g_load = true;
    for (size_t i = 0; i < n; ++i) {
        const double p = 2000 + double(i);
        s.g_opens.push_back(p);
        s.g_closes.push_back(p + 1);
        s.g_highs.push_back(p + 2);
        s.g_lows.push_back(p - 1);
        s.g_RSI.push_back(50);
        // Marks every tenth candle from the first on: 10 of 100.
        s.g_my_strategy_data.push_back(i % 10 == 0 ? 1 : 0);
    }
    return s;
}

class ChartWiringTest : public ::testing::Test {
protected:
    void SetUp() override {
        TimeTable t;
        t.g_interval = 15;
        // Newest time first, in steps of 900 s to match the 15-minute interval.
        for (int i = 0; i < 2000; ++i) t.keys.push_back(1'700'000'000 - i * 900);
        g_horizontal_table.set(t);
        // The shared tables are filled before the window exists, because the refresh below draws
        // from them.
        g_chart_series.set(rising_set("ETHUSDT", 100));
        form = std::make_unique<myform>();
        form->connect_chart_menus();
        form->chart()->on_refresh_graph();
    }
    void TearDown() override {
        // The window goes first, so that no live chart sees the shared tables being emptied for
        // the next test.
        form.reset();
        g_horizontal_table.set(TimeTable{});
        g_chart_series.set(ChartSeriesSet{});
    }
    QAbstractButton* button(const QString& name) const { return form->findChild<QAbstractButton*>(name); }
    QComboBox* combo(const QString& name) const { return form->findChild<QComboBox*>(name); }
    QCustomPlot* plot() const { return form->findChild<QCustomPlot*>("widget"); }
    // Names in drawing order. Candles are no QCPGraph, so they do not appear in these lists.
    QStringList graph_names() const {
        QStringList names;
        for (int i = 0; i < plot()->graphCount(); ++i) names << plot()->graph(i)->name();
        return names;
    }

    TempWorkdir dir;
    std::unique_ptr<myform> form;
};

TEST_F(ChartWiringTest, MenusRedrawAndLoadStrategyAddsTheMarkers) {
    ASSERT_EQ(form->chart()->widget(), plot());
    // The table has 2000 times but the series only 100 candles, and the series decides.
    EXPECT_EQ(form->chart()->candles()->data()->size(), 100);
    combo("chart_comboBox_2")->setCurrentText("RSI");
    EXPECT_EQ(graph_names(), QStringList({"RSI"}));
    EXPECT_NE(form->chart()->lower_panel(), nullptr);

    button("pushButton_Load_strategy")->click();
    EXPECT_TRUE(form->chart()->state().g_my_strategy_start);
    EXPECT_EQ(graph_names(), QStringList({"RSI", "Buy Signal", "Sell Signal"}));
    // Graph 1 is "Buy Signal". It holds a point for each of the 100 candles, not just for the 10
    // marked ones.
    EXPECT_EQ(plot()->graph(1)->data()->size(), 100);

    // A refill of the menus (as after a save) brings them back to "None".
    form->set_chart_comboBox();
    EXPECT_EQ(graph_names(), QStringList({"Buy Signal", "Sell Signal"}));
    EXPECT_EQ(form->chart()->lower_panel(), nullptr);
}

TEST_F(ChartWiringTest, RescaleButtonShowsTheNewestCandlesAgain) {
    const QCPRange shown = plot()->xAxis->range();
    // A range decades away from the candles, so the old view can only come back through the
    // button.
    plot()->xAxis->setRange(0, 1);
    button("pushButton_Rescale")->click();
    EXPECT_EQ(plot()->xAxis->range(), shown);
    // The newest candle opens at 1'700'000'000. The view starts 18 candles before it and ends one
    // candle width after it, 19 widths or 17'100 s in all.
    EXPECT_EQ(shown, QCPRange(1'700'000'000 - 18 * 900, 1'700'000'000 + 900));
}

}  // namespace
