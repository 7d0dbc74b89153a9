// One data refresh plus replot of the chart with 2000 candles and the largest graph
// set: all ten strategy overlays, two lower-panel menus and the markers. Offscreen.
#include <benchmark/benchmark.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QVBoxLayout>

#include "bench_candles.h"
#include "chart/chart_panel.h"
#include "signals/analysis.h"

namespace {

constexpr int kCandles = 2000;

// The form's menus, radios and check boxes as the panel finds them by name.
struct ChartBench {
    // The form is declared first, so it is destroyed last: the panel goes while the widgets it was
    // given still exist, then the form deletes its child widgets. The plot is a plain pointer
    // because the form owns it as its Qt parent.
    QWidget form;
    QCustomPlot* plot;
    std::unique_ptr<ChartPanel> panel;

    ChartBench() {
        auto* layout = new QVBoxLayout(&form);
        const char* menus[][2] = {
            {"chart_comboBox_1", "ETHUSDT"}, {"chart_comboBox_2", "MACD"}, {"chart_comboBox_3", "RSI"}};
        for (auto [name, text] : menus) {
            auto* box = new QComboBox(&form);
            box->setObjectName(name);
            // The first item added to an empty combo box becomes its current one, so no explicit
            // selection is needed.
            box->addItem(text);
            layout->addWidget(box);
        }
        (new QRadioButton(&form))->setObjectName("signal_single_signal");
        for (const char* name :
             {"indicator_SMA", "indicator_bb", "indicator_td", "indicator_ema", "indicator_stochrsi", "indicator_stoch",
              "indicator_macd", "indicator_mfi", "indicator_atr", "indicator_sar"}) {
            auto* box = new QCheckBox(&form);
            box->setObjectName(name);
            box->setChecked(true);
        }
        plot = new QCustomPlot(&form);
        layout->addWidget(plot);
        form.resize(900, 700);
        form.show();
        // Built only after every control has its object name and the plot exists.
        panel = std::make_unique<ChartPanel>(plot, &form);
        panel->load_strategy();
    }
};

// Fills the two shared globals, the chart series and the time table, and so runs before the
// panel's first refresh. Every indicator flag is set to 1 for the analysis.
void publish_inputs() {
    Settings settings;
    settings.indicator.fill(1);
    const CandleSeries candles = synthetic_candles(kCandles);
    g_chart_series.set(chart_series("ETHUSDT", candles, analyse_pair(candles, settings, CandleShape::Sequences)));
    TimeTable t;
    t.g_interval = 60;
    // Keys run from newest to oldest, one hour apart to match the interval of 60 minutes: key 0 is
    // 1700000000, key 1 is 1699996400 and key 1999 is 1692803600.
    for (int i = 0; i < kCandles; ++i) t.keys.push_back(1'700'000'000 - std::int64_t(i) * 3600);
    g_horizontal_table.set(t);
}

void BM_ChartDataRefresh(benchmark::State& state) {
    publish_inputs();
    ChartBench bench;
    // One full refresh outside the timed loop, so that the iterations measure the data refresh
    // alone.
    bench.panel->on_refresh_graph();
    for (auto _ : state) bench.panel->on_refresh_data_graph();
    state.counters["graphs"] = bench.plot->graphCount();
}
BENCHMARK(BM_ChartDataRefresh)->Unit(benchmark::kMillisecond);

void BM_ChartRebuild(benchmark::State& state) {
    publish_inputs();
    ChartBench bench;
    for (auto _ : state) bench.panel->on_refresh_graph();
}
BENCHMARK(BM_ChartRebuild)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication, whose constructor picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
