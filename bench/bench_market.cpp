// Parsing of both candle answers, and a run's worth of sequential data-feed fetches
// through one handle from a loopback server.

#include <benchmark/benchmark.h>

#include "core/installation.h"
#include "fakes/fake_exchange.h"
#include "fakes/fake_feed.h"
#include "market/exchange_client.h"
#include "market/lumora_client.h"

namespace {

void BM_ParseFeed2000(benchmark::State& state) {
    const std::string body = FakeFeed::candles_json(2000);
    for (auto _ : state) benchmark::DoNotOptimize(parse_feed_candles(body));
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_ParseFeed2000)->Unit(benchmark::kMicrosecond);

void BM_ParseExchange500(benchmark::State& state) {
    const std::string body = FakeExchange::klines_json(500);
    for (auto _ : state) benchmark::DoNotOptimize(parse_exchange_candles(body));
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_ParseExchange500)->Unit(benchmark::kMicrosecond);

// Eleven pairs of 2000 candles each, one after another, as a scan run fetches them.
void BM_Fetch11x2000(benchmark::State& state) {
    const std::string body = FakeFeed::candles_json(2000);
    LoopbackHttp server;
    server.server().Get("/api/get_data", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/json");
    });
    server.start();
    Installation inst;
    inst.lumora_base_url = server.base_url();
    set_installation(inst);
    for (auto _ : state) {
        HttpClient http;
        for (int i = 0; i < 11; ++i) benchmark::DoNotOptimize(lumora_client(http, "key", "ETHUSDT", "1h", 2000));
    }
}
BENCHMARK(BM_Fetch11x2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
