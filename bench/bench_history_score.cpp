// The scoreboard beyond the chart pair:
//
// BM_ScoreHistory: a year of 5-minute candles (105,120 a pair) for range(0) pairs,
// every rule and the strategy at all five horizons, pairs streamed through a loader
// that hands out copies of eight stored walks (the copy stands for the store's read).
// Wall time; counters: candles, ns per candle (wall), the CPU seconds of every thread
// and their ns per candle (the work, whatever else the machine runs), and the
// process's peak resident memory (VmHWM, where the system tells it). Run it on its own for a clean peak:
//   build/bench/bench_history_score --benchmark_filter=ScoreHistory
//
// BM_AllPairsUpdate: the job's work after a scan run of 97 pairs of 2000 candles, every
// pair with a new candle (the worst case), and with none.
//
// BM_AllPairsHandOver: the scan thread's share of the same run: moving each pair's
// candles and analysis into the run, naming its newest candle, handing the run over.

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>

#include "bench_candles.h"
#include "core/gui_bridge.h"
#include "core/platform.h"
#include "signals/all_pairs.h"
#include "signals/analysis.h"
#include "signals/history_score.h"

namespace {

constexpr size_t kYearOf5m = 365 * 288;
constexpr size_t kStoredWalks = 8;

// Peak resident memory of this process in MB; 0 where the system does not say.
double peak_resident_mb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) {
            std::istringstream in(line.substr(6));
            double kb = 0;
            in >> kb;
            return kb / 1024;
        }
    return 0;
}

// A walk of its own per seed: synthetic_candles' steps, scaled and offset.
HistoryCandles stored_walk(size_t seed) {
    HistoryCandles h;
    h.candles = synthetic_candles(kYearOf5m + seed * 7);
    h.candles.opens.resize(kYearOf5m);
    h.candles.highs.resize(kYearOf5m);
    h.candles.lows.resize(kYearOf5m);
    h.candles.closes.resize(kYearOf5m);
    h.candles.volumes.resize(kYearOf5m);
    const double scale = 1.0 + 0.1 * static_cast<double>(seed);
    for (auto* v : {&h.candles.opens, &h.candles.highs, &h.candles.lows, &h.candles.closes})
        for (double& x : *v) x *= scale;
    for (size_t i = 0; i < kYearOf5m; ++i) h.open_times.push_back(1700000000 + 300 * static_cast<std::int64_t>(i));
    return h;
}

void BM_ScoreHistory(benchmark::State& state) {
    std::vector<HistoryCandles> walks;
    for (size_t k = 0; k < kStoredWalks; ++k) walks.push_back(stored_walk(k));
    std::vector<std::string> pairs;
    for (int i = 0; i < state.range(0); ++i) pairs.push_back("P" + std::to_string(i) + "USDT");
    auto load = [&](const std::string& pair) -> std::optional<HistoryCandles> {
        return walks[std::stoul(pair.substr(1)) % kStoredWalks];
    };
    Settings settings;  // the defaults: R1 and R14 on, the rest scored switched off
    HistoryScores scores;
    double seconds = 0, cpu = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpu_start = std::clock();  // every thread's
        scores = score_history(pairs, load, settings, 0.1);
        cpu += static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(scores);
    }
    const double candles = static_cast<double>(scores.candles);
    state.counters["candles"] = candles;
    const double runs = static_cast<double>(state.iterations());
    state.counters["ns_per_candle"] = seconds * 1e9 / (candles * runs);
    // The work itself, whatever else the machine runs: CPU seconds of all threads.
    state.counters["cpu_s"] = cpu / runs;
    state.counters["cpu_ns_per_candle"] = cpu * 1e9 / (candles * runs);
    state.counters["peak_MB"] = peak_resident_mb();
    state.counters["trades"] = scores.pooled_strategy.trades;
}
BENCHMARK(BM_ScoreHistory)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

struct ScannedRun {
    ScanRunCandles run;
    std::vector<ScannedPair> pairs;  // kept whole, copied into each iteration's run
};

ScannedRun scanned_run(size_t count) {
    ScannedRun r;
    Settings settings;
    const CandleSeries base = synthetic_candles(2000);
    for (size_t i = 0; i < count; ++i) {
        CandleSeries c = base;
        for (double& x : c.closes) x *= 1.0 + 0.01 * static_cast<double>(i);
        ScannedPair p{"P" + std::to_string(i) + "USDT", "", std::move(c), {}};
        p.analysis = analyse_pair(p.candles, settings, CandleShape::Sequences);
        r.run.scan_list.push_back(p.pair);
        r.pairs.push_back(std::move(p));
    }
    r.run.time_frame = "5m";
    r.run.flags = settings.indicator;
    r.run.options = settings.indicator_options;
    return r;
}

// range(0): pairs; range(1): 1 = every pair has a new candle, 0 = none has.
void BM_AllPairsUpdate(benchmark::State& state) {
    const ScannedRun scanned = scanned_run(static_cast<size_t>(state.range(0)));
    AllPairsScorer scorer;
    int serial = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ScanRunCandles run = scanned.run;
        run.pairs = scanned.pairs;
        ++serial;
        for (ScannedPair& p : run.pairs) p.newest = state.range(1) == 1 ? std::to_string(serial) : "same";
        state.ResumeTiming();
        benchmark::DoNotOptimize(scorer.update(std::move(run)));
    }
}
BENCHMARK(BM_AllPairsUpdate)->Args({97, 1})->Args({97, 0})->Unit(benchmark::kMillisecond);

void BM_AllPairsHandOver(benchmark::State& state) {
    const ScannedRun scanned = scanned_run(static_cast<size_t>(state.range(0)));
    AllPairsJob job;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<ScannedPair> done = scanned.pairs;  // as the scan holds them after each pair
        ScanRunCandles run = scanned.run;
        state.ResumeTiming();
        run.pairs.reserve(done.size());
        for (ScannedPair& p : done)
            run.pairs.push_back(
                {p.pair, newest_candle_name(p.candles, "span 1"), std::move(p.candles), std::move(p.analysis)});
        job.hand_over(std::move(run));
        state.PauseTiming();
        job.wait_idle();
        done.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AllPairsHandOver)->Arg(97)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    keep_freed_memory();  // as the program does
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
