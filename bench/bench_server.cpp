// lumora-server's work per request: the synthetic candles of one feed answer, the
// whole answer over loopback, and a fresh all-tickers snapshot.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <sstream>

#include "candle_time.h"
#include "lumora_server.h"
#include "synthetic_market.h"
#include "ticker_board.h"

namespace {

constexpr int64_t kT0 = 1709548200000;

void BM_SyntheticCandles2000(benchmark::State& state) {
    const Interval& five = *find_interval("5m");
    int64_t t = kT0;
    // The time moves on by 1000 before each call, so the first call gets kT0 + 1000 and no two
    // calls ask for the same moment.
    for (auto _ : state) benchmark::DoNotOptimize(synthetic_candles("ETHUSDT", five, 2000, t += 1000));
}
BENCHMARK(BM_SyntheticCandles2000)->Unit(benchmark::kMillisecond);

void BM_FeedAnswer2000OverLoopback(benchmark::State& state) {
    ServerSettings s;
    // The query string below sends this key, so the two must change together.
    s.api_keys = {"k"};
    s.notification_log = "/dev/null";
    std::ostringstream out;
    LumoraServer server(s, out);
    // start() runs while the client's arguments are evaluated, so the port is known before the
    // client exists. httplib keeps no connection alive by default, so each timed Get also pays for
    // a new one.
    httplib::Client client("127.0.0.1", server.start());
    for (auto _ : state) {
        auto res = client.Get("/api/get_data?apikey=k&pair_sym=ETHUSDT&time_frame=5m&numbers=2000");
        if (!res || res->status != 200) state.SkipWithError("request failed");
    }
}
BENCHMARK(BM_FeedAnswer2000OverLoopback)->Unit(benchmark::kMillisecond);

void BM_TickerSnapshot(benchmark::State& state) {
    TickerBoard board;
    int64_t t = kT0;
    // Building the board is not timed; one board answers for successive times.
    for (auto _ : state) benchmark::DoNotOptimize(board.body(t += 1000));
}
BENCHMARK(BM_TickerSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
