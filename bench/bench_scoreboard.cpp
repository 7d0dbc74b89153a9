// The scoreboard of one pair as the scan makes it after every run: 2000 candles, the
// sixteen rules and the strategy, five horizons, and the two curves.
#include <benchmark/benchmark.h>

#include "bench_candles.h"
#include "signals/analysis.h"
#include "signals/scoreboard.h"

static void BM_ScoreboardSnapshot(benchmark::State& state) {
    const CandleSeries candles = synthetic_candles(static_cast<size_t>(state.range(0)));
    Settings settings;
    settings.indicator.fill(1);
    const PairAnalysis a = analyse_pair(candles, settings, CandleShape::Sequences);
    std::array<bool, kRuleCount> enabled;
    enabled.fill(true);
    const std::vector<std::int64_t> times(candles.size(), 0);
    for (auto _ : state) {
        ScoreboardSnapshot s =
            make_scoreboard_snapshot("ETHUSDT", "1h", times, candles.closes, a.rules.rules, a.rules.my_, enabled);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_ScoreboardSnapshot)->Arg(2000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
