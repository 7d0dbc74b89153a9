// One full scan run of 11 pairs against loopback fakes: 2000 candles a pair from
// the data feed, every rule enabled, the TradingView query for every pair and a
// report recorded for every pair in Report.txt. The argument switches the
// TradingView query on (1) or off (0).

#include <benchmark/benchmark.h>

#include "core/installation.h"
#include "core/stored_files.h"
#include "fakes/fake_feed.h"
#include "fakes/fake_tradingview.h"
#include "signals/bot.h"
#include "support/test_support.h"

namespace {

void BM_ScanRun(benchmark::State& state) {
    TempWorkdir wd;
    FakeFeed feed;
    FakeTradingView tv;
    Installation inst;
    inst.lumora_base_url = feed.base_url();
    inst.probe_key = "probe-key-0001";
    inst.tradingview_base_url = tv.base_url();
    set_installation(inst);
    set_gui_bridge(std::make_shared<RecordingBridge>());

    Settings s;
    s.final_pair_sym_list = {"ETHUSDT", "BTCUSDT", "ETCUSDT", "BCHUSDT", "XRPUSDT", "LTCUSDT",
                             "ADAUSDT", "DOTUSDT", "SOLUSDT", "BNBUSDT", "TRXUSDT"};
    s.indicator.fill(1);
    s.chained = 1;
    s.method = kMethodFile;
    s.advance = {0, 0, static_cast<int>(state.range(0))};
    write_settings(s);
    for (auto _ : state) {
        // Zero records: every pair counts as changed, so every pair is recorded.
        init_signal_log(s.final_pair_sym_list.size());
        bot();
    }
    state.counters["pairs"] = static_cast<double>(s.final_pair_sym_list.size());
    set_gui_bridge(nullptr);
}
BENCHMARK(BM_ScanRun)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
