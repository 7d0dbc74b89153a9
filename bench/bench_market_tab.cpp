// Times one market refresh: the engine's parse and row build, the whole refresh
// over loopback, and the table writes on the GUI thread.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableWidget>
#include <memory>

#include "core/installation.h"
#include "fakes/fake_kucoin.h"
#include "market/market_refresh.h"
#include "ui/myform.h"
#include "ui_form.h"

namespace {

std::vector<std::string> pairs() {
    const auto& list = market_pair_list();
    return {list.begin(), list.end()};
}

// The body is built on the first call and kept for the rest of the process, so the benchmarks
// share one text and can hold the reference.
const std::string& thousand_ticker_body() {
    static const std::string body = FakeKucoin::body(FakeKucoin::realistic(pairs(), 1000));
    return body;
}

void BM_ParseAndBuildRows(benchmark::State& state) {
    const std::string& body = thousand_ticker_body();
    const auto& list = market_pair_list();
    // Prepared once outside the loop, so that only parsing and row building are timed.
    const std::vector<std::string_view> wanted(list.begin(), list.end());
    for (auto _ : state) {
        auto rows = build_market_rows(parse_all_tickers(body, wanted));
        benchmark::DoNotOptimize(rows);
    }
    // Iterations times the body's size, which lets the library report throughput in bytes per
    // second.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_ParseAndBuildRows)->Unit(benchmark::kMillisecond);

// GET over loopback, parse, build, hand to the bridge (none installed: dropped).
void BM_RefreshOverLoopback(benchmark::State& state) {
    FakeKucoin kucoin;
    kucoin.set_default_reply({200, thousand_ticker_body()});
    Installation inst;
    inst.kucoin_base_url = kucoin.base_url();
    // The fake server's address has to be installed before the first refresh. The server is
    // declared before the refresher and so outlives it.
    set_installation(inst);
    MarketRefresher refresher;
    for (auto _ : state) refresher.refresh();
}
BENCHMARK(BM_RefreshOverLoopback)->Unit(benchmark::kMillisecond);

// Shared by the two table benchmarks. Main creates it once the QApplication exists, since a widget
// can't be constructed without one.
std::unique_ptr<myform> g_form;

void BM_ApplyMarketRows(benchmark::State& state) {
    const auto rows = build_market_rows(parse_all_tickers(thousand_ticker_body())).rows;
    for (auto _ : state) g_form->apply_market_rows(rows);
}
BENCHMARK(BM_ApplyMarketRows)->Unit(benchmark::kMicrosecond);

// The same with the Market tab on screen, including the repaint the update causes.
void BM_ApplyMarketRowsAndRepaint(benchmark::State& state) {
    const auto rows = build_market_rows(parse_all_tickers(thousand_ticker_body())).rows;
    g_form->show();
    g_form->ui->tabWidget_2->setCurrentIndex(2);
    QWidget* viewport = g_form->ui->tableWidget->viewport();
    for (auto _ : state) {
        g_form->apply_market_rows(rows);
        // Paints at once, inside the timed iteration. A posted update would wait for an event
        // loop, and none runs here.
        viewport->repaint();
    }
    // Leaves the form hidden again for whatever benchmark runs next.
    g_form->hide();
}
BENCHMARK(BM_ApplyMarketRowsAndRepaint)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Applies only when the variable is unset or empty, so a caller can choose another platform.
    // It has to precede the QApplication, which reads it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    g_form = std::make_unique<myform>();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Destroys the form while the application object still exists; left to static destruction, it
    // would go after main had already destroyed the application.
    g_form.reset();
    return 0;
}
