// One report picture, as the scan and the pattern sweep make it on their own threads:
// the drawing on a QImage and the PNG encoding. Target: at most 15 ms per picture. The
// GUI thread takes no part in it (the maker runs on the calling thread); the last
// benchmark draws on a thread of its own while the main thread keeps an event loop
// turning, and counts the longest the loop went without a turn.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>
#include <atomic>
#include <thread>

#include "bench_candles.h"
#include "chart/report_picture.h"
#include "patterns/pattern_report.h"
#include "signals/analysis.h"
#include "signals/report.h"

namespace {

constexpr size_t kCandles = 1000;  // what a scan fetches; the signal picture shows the newest 120

// The signal picture with the busiest chart: BB and EMA on the candles, MACD and RSI
// below, and the marker.
PictureRequest signal_request() {
    Settings settings;
    settings.indicator.fill(1);
    const CandleSeries candles = synthetic_candles(kCandles);
    PictureRequest r;
    r.series = std::make_shared<const ChartSeriesSet>(
        chart_series("ETHUSDT", candles, analyse_pair(candles, settings, CandleShape::Sequences)));
    r.first = kCandles - kPictureCandles;
    r.overlays = {"indicator_bb", "indicator_ema", "MACD", "RSI"};
    r.signal = 1;
    r.title = "ETHUSDT 1h";
    r.newest_key = 1'700'000'000;
    r.interval_minutes = 60;
    return r;
}

void BM_SignalPicture(benchmark::State& state) {
    const PictureRequest r = signal_request();
    size_t bytes = 0;
    for (auto _ : state) bytes = render_report_picture(r).size();
    state.counters["png_bytes"] = double(bytes);
}
BENCHMARK(BM_SignalPicture)->Unit(benchmark::kMillisecond);

void BM_SignalPictureDrawingOnly(benchmark::State& state) {
    const PictureRequest r = signal_request();
    for (auto _ : state) benchmark::DoNotOptimize(draw_report_picture(r));
}
BENCHMARK(BM_SignalPictureDrawingOnly)->Unit(benchmark::kMillisecond);

void BM_SignalPictureEncodingOnly(benchmark::State& state) {
    const QImage image = draw_report_picture(signal_request());
    for (auto _ : state) benchmark::DoNotOptimize(png_of(image));
}
BENCHMARK(BM_SignalPictureEncodingOnly)->Unit(benchmark::kMillisecond);

void BM_SignalPictureNoOverlays(benchmark::State& state) {
    PictureRequest r = signal_request();
    r.overlays.clear();
    for (auto _ : state) benchmark::DoNotOptimize(render_report_picture(r));
}
BENCHMARK(BM_SignalPictureNoOverlays)->Unit(benchmark::kMillisecond);

// The pattern snapshot of the widest window (100 candles and its key points).
void BM_PatternPicture(benchmark::State& state) {
    const CandleSeries candles = synthetic_candles(kCandles);
    PictureRequest r;
    auto set = std::make_shared<ChartSeriesSet>();
    set->g_opens = candles.opens;
    set->g_highs = candles.highs;
    set->g_lows = candles.lows;
    set->g_closes = candles.closes;
    r.series = set;
    const size_t first = kCandles - 101;
    r.first = first;
    r.span_first = first;
    r.span_last = kCandles - 2;
    const std::vector<double> window(candles.closes.begin() + long(first), candles.closes.end() - 1);
    for (const auto& [p, close] : snapshot_points("triple_top", window))
        r.key_points.emplace_back(first + size_t(p), close);
    r.title = "ETHUSDT 1h  triple_top on 100 window";
    for (auto _ : state) benchmark::DoNotOptimize(render_report_picture(r));
}
BENCHMARK(BM_PatternPicture)->Unit(benchmark::kMillisecond);

// The main thread runs its event loop while a job thread draws pictures; the counter
// is the longest gap between two turns of the loop, in milliseconds.
void BM_GuiThreadWhileDrawing(benchmark::State& state) {
    const PictureRequest r = signal_request();
    double longest_gap_ms = 0;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::thread job([&] {
            for (int k = 0; k < 10; ++k) benchmark::DoNotOptimize(render_report_picture(r));
            done = true;
        });
        QElapsedTimer gap;
        gap.start();
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            longest_gap_ms = std::max(longest_gap_ms, double(gap.nsecsElapsed()) / 1e6);
            gap.restart();
            QThread::usleep(200);
        }
        job.join();
    }
    state.counters["gui_longest_gap_ms"] = longest_gap_ms;
}
BENCHMARK(BM_GuiThreadWhileDrawing)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
