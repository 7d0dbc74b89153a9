// The scan's per-pair analysis (every indicator with the default options, the sixteen
// rules and the strategy) over candle series of the sizes the sources deliver and a
// long one for the growth of the cost, plus each indicator on its own.
//
// One analysis allocates and frees about 0.2 KB per candle. The benchmark keeps freed
// memory in the heap as the program does (keep_freed_memory); with glibc's defaults
// each call would pay page faults for memory the previous call handed back.

#include <benchmark/benchmark.h>

#include "bench_candles.h"
#include "core/platform.h"
#include "indicators/psar.h"
#include "market/candle_backend.h"
#include "signals/analysis.h"

namespace {

// range(0): candles; range(1): the source number (candle_backend); range(2): 1 = every
// flag on, 0 = the reset flags.
void BM_AnalysePair(benchmark::State& state) {
    const CandleShape shape = candle_backend(static_cast<int>(state.range(1))).shape();
    const CandleSeries c = synthetic_candles(static_cast<size_t>(state.range(0)), shape == CandleShape::ExchangeRows);
    Settings s;
    if (state.range(2) == 1) s.indicator.fill(1);
    for (auto _ : state) benchmark::DoNotOptimize(analyse_pair(c, s, shape));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AnalysePair)
    ->ArgNames({"candles", "broker", "all_flags"})
    ->Args({500, 2, 0})
    ->Args({500, 1, 0})
    ->Args({2000, 2, 0})
    ->Args({2000, 2, 1})
    ->Unit(benchmark::kMicrosecond);
// Several runs, so that the one that counts finds the memory of the earlier ones.
BENCHMARK(BM_AnalysePair)
    ->ArgNames({"candles", "broker", "all_flags"})
    ->Args({1000000, 2, 0})
    ->Args({1000000, 2, 1})
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

// Periods beyond the candles (the option fields take any int): every period option but
// the two MACD ones (which would leave the MACD without values) set to range(1), every
// flag on. Their results are defined and cheap; the cost should be a normal run's.
void BM_AnalysePairHugePeriods(benchmark::State& state) {
    const CandleSeries c = synthetic_candles(static_cast<size_t>(state.range(0)));
    Settings s;
    s.indicator.fill(1);
    for (IndicatorOption k : {kOptSmaFast, kOptSmaSlow, kOptBbPeriod, kOptTdPeriod, kOptWindow, kOptRsiPeriod,
                              kOptAtrPeriod, kOptMacdSignal, kOptEma1, kOptEma2, kOptEma3, kOptMfiPeriod})
        s.indicator_options[k] = static_cast<int>(state.range(1));
    for (auto _ : state) benchmark::DoNotOptimize(analyse_pair(c, s, CandleShape::Sequences));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AnalysePairHugePeriods)
    ->ArgNames({"candles", "period"})
    ->Args({2000, 10'000'000})
    ->Args({2000, 2'147'483'647})
    ->Unit(benchmark::kMicrosecond);

// The two halves of the analysis on their own.
void BM_ComputeIndicators(benchmark::State& state) {
    const CandleSeries c = synthetic_candles(static_cast<size_t>(state.range(0)), false);
    const Settings s;
    for (auto _ : state) benchmark::DoNotOptimize(compute_indicators(c, s.indicator_options, CandleShape::Sequences));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ComputeIndicators)->ArgName("candles")->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_EvaluateRules(benchmark::State& state) {
    const CandleSeries c = synthetic_candles(static_cast<size_t>(state.range(0)), false);
    Settings s;
    if (state.range(1) == 1) s.indicator.fill(1);
    const IndicatorSet ind = compute_indicators(c, s.indicator_options, CandleShape::Sequences);
    for (auto _ : state) benchmark::DoNotOptimize(evaluate_rules(c, ind, s.indicator, s.indicator_options));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EvaluateRules)
    ->ArgNames({"candles", "all_flags"})
    ->Args({2000, 0})
    ->Args({2000, 1})
    ->Unit(benchmark::kMicrosecond);

template <class F>
void run_each(benchmark::State& state, F f) {
    const CandleSeries c = synthetic_candles(static_cast<size_t>(state.range(0)), false);
    for (auto _ : state) benchmark::DoNotOptimize(f(c));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

#define ZB_INDICATOR_BENCH(name, expr)                               \
    void BM_##name(benchmark::State& state) {                        \
        run_each(state, [](const CandleSeries& c) { return expr; }); \
    }                                                                \
    BENCHMARK(BM_##name)->Arg(2000)->Unit(benchmark::kMicrosecond)

ZB_INDICATOR_BENCH(SMA, SMA(c.closes, 14));
ZB_INDICATOR_BENCH(EMA, EMA(c.closes, 14));
ZB_INDICATOR_BENCH(TemaDemaChain, ema_chain(c.closes, 14));
ZB_INDICATOR_BENCH(BBANDS, BBANDS(c.closes, 20));
ZB_INDICATOR_BENCH(RSI, RSI(c.closes, 14));
ZB_INDICATOR_BENCH(MACD, MACD(c.closes, 12, 26, 9));
ZB_INDICATOR_BENCH(STOCH, STOCH(c.highs, c.lows, c.closes, 14, 3, 3));
ZB_INDICATOR_BENCH(STOCHRSI, STOCHRSI(c.closes, 14, 3, 3));
ZB_INDICATOR_BENCH(MFI, MFI(c.highs, c.lows, c.closes, c.volumes, 14));
ZB_INDICATOR_BENCH(ATR, ATR(c.lows, c.highs, c.closes, 14));
ZB_INDICATOR_BENCH(psar, psar(c.lows, c.highs, c.closes));
ZB_INDICATOR_BENCH(price_action, price_action(c, CandleShape::Sequences));

}  // namespace

int main(int argc, char** argv) {
    keep_freed_memory();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
