// BM_ScanRun: one full scan run of 11 pairs against loopback fakes: 2000 candles a
// pair from the data feed, every rule enabled, the TradingView query for every pair
// and a report recorded for every pair in Report.txt. The argument switches the
// TradingView query on (1) or off (0).
//
// BM_ScanRunOverNetwork: one scan run of 97 of the market table's pairs, 2000 candles
// each, against lumora-server holding every answer back 150 ms (a home connection's
// round trip); the argument is [scan] connections (1: one pair after another; 8: the
// default). Wall time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "core/installation.h"
#include "core/stored_files.h"
#include "fakes/fake_feed.h"
#include "fakes/fake_tradingview.h"
#include "lumora_server.h"
#include "market_pairs.h"
#include "signals/bot.h"
#include "support/test_support.h"

namespace {

// Runs `state`'s scans of `pairs` with every rule on and reports to the file (the
// TradingView query when `tradingview`). The installation must be set already.
void run_scans(benchmark::State& state, std::vector<std::string> pairs, bool tradingview) {
    set_gui_bridge(std::make_shared<RecordingBridge>());
    Settings s;
    s.final_pair_sym_list = std::move(pairs);
    s.indicator.fill(1);
    s.chained = 1;
    s.method = kMethodFile;
    s.advance = {0, 0, tradingview ? 1 : 0};
    write_settings(s);
    for (auto _ : state) {
        // Zero records: every pair counts as changed, so every pair is recorded.
        init_signal_log(s.final_pair_sym_list.size());
        bot();
    }
    state.counters["pairs"] = static_cast<double>(s.final_pair_sym_list.size());
    set_gui_bridge(nullptr);
}

void BM_ScanRun(benchmark::State& state) {
    TempWorkdir wd;
    FakeFeed feed;
    FakeTradingView tv;
    Installation inst;
    inst.lumora_base_url = feed.base_url();
    inst.probe_key = "probe-key-0001";
    inst.tradingview_base_url = tv.base_url();
    set_installation(inst);
    run_scans(state,
              {"ETHUSDT", "BTCUSDT", "ETCUSDT", "BCHUSDT", "XRPUSDT", "LTCUSDT", "ADAUSDT", "DOTUSDT", "SOLUSDT",
               "BNBUSDT", "TRXUSDT"},
              state.range(0) == 1);
}
BENCHMARK(BM_ScanRun)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_ScanRunOverNetwork(benchmark::State& state) {
    TempWorkdir wd;
    ServerSettings server_settings;
    server_settings.latency_min_ms = server_settings.latency_max_ms = 150;
    server_settings.allow_empty_key = true;
    server_settings.api_keys = {"probe-key-0001"};
    std::ostringstream relayed;
    LumoraServer server(server_settings, relayed);
    const int port = server.start();
    Installation inst;
    inst.lumora_base_url = "http://127.0.0.1:" + std::to_string(port);
    inst.probe_key = "probe-key-0001";
    inst.scan_connections = static_cast<int>(state.range(0));
    set_installation(inst);
    std::vector<std::string> pairs;
    for (const std::string& pair : market_pairs()) pairs.push_back(feed_symbol(pair));
    pairs.resize(std::min<size_t>(pairs.size(), 97));
    run_scans(state, std::move(pairs), false);
}
BENCHMARK(BM_ScanRunOverNetwork)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
