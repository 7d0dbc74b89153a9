// The history download and the candle store at the sizes a user reaches:
//  - 10 pairs x 30 days of 5-minute candles from lumora-server's kline path with 150 ms
//    latency per answer: wall time, requests, and the weight used against the bot's
//    per-minute budget;
//  - 100 pairs x 365 days of 5-minute candles (10.5 million) read back from a store,
//    pair by pair as the scoring reads them and all at once: time and peak memory.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/installation.h"
#include "history/history_download.h"
#include "lumora_server.h"
#include "market/rate_limits.h"
#include "support/test_support.h"

namespace {

constexpr std::int64_t kFive = 300'000;
constexpr std::int64_t kDay = 86'400'000;

// The process's peak resident memory in MB (Linux; 0 where /proc is missing).
double peak_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

std::vector<std::string> pair_names(int n) {
    static const char* known[] = {"BTCUSDT",  "ETHUSDT", "BNBUSDT", "SOLUSDT",  "XRPUSDT",
                                  "DOGEUSDT", "ADAUSDT", "LTCUSDT", "LINKUSDT", "TRXUSDT"};
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(i < 10 ? known[i] : "COIN" + std::to_string(i) + "USDT");
    return out;
}

void BM_DownloadTenPairsThirtyDaysAt150ms(benchmark::State& state) {
    ServerSettings s;
    s.api_keys = {"k"};
    s.notification_log = "notifications.log";
    s.latency_min_ms = s.latency_max_ms = 150;
    TempWorkdir wd;
    std::ostringstream out;
    LumoraServer server(s, out);
    const int port = server.start();
    Installation inst;
    inst.binance_base_url = "http://127.0.0.1:" + std::to_string(port);
    set_installation(inst);
    const HistoryRequest request{pair_names(10), 5, 30};
    HistoryResult r;
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rate_limits().clear();
        const std::string file = "Candles" + std::to_string(run++) + ".sqlite";
        state.ResumeTiming();
        CandleStore store(file);
        r = download_history(store, request, HistoryOptions{});
    }
    std::int64_t candles = 0;
    for (const auto& p : r.pairs) {
        candles += p.stored;
        if (!p.error.empty()) state.SkipWithError(p.error.c_str());
    }
    state.counters["requests"] = r.requests;
    state.counters["candles"] = static_cast<double>(candles);
    state.counters["weight"] = r.weight;
    state.counters["budget_per_min"] = own_weight_budget();
    state.counters["share_of_budget"] = static_cast<double>(r.weight) / own_weight_budget();
    set_installation(Installation{});
}
BENCHMARK(BM_DownloadTenPairsThirtyDaysAt150ms)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

// A year of 5-minute candles of 100 pairs, made once for the load benchmarks.
class YearStore {
public:
    static YearStore& get() {
        static YearStore s;
        return s;
    }
    const std::filesystem::path& path() const { return path_; }
    const std::vector<std::string>& pairs() const { return pairs_; }
    std::int64_t from() const { return from_; }

private:
    YearStore() : pairs_(pair_names(100)) {
        path_ = std::filesystem::temp_directory_path() / "bench_history_year.sqlite";
        const std::int64_t now = 1'709'548'200'000;  // fixed, so a store made by an earlier run serves
        from_ = now - 365 * kDay;
        CandleStore store(path_);
        const int n = 365 * 288;
        if (store.count(pairs_.back(), "5m") == n) return;  // made by an earlier run
        std::vector<StoredCandle> rows(static_cast<size_t>(n));
        for (size_t p = 0; p < pairs_.size(); ++p) {
            double price = 10.0 + static_cast<double>(p);
            for (int i = 0; i < n; ++i) {
                const std::int64_t open = from_ + i * kFive;
                const double step = 0.001 * price * (((i * 7919 + static_cast<int>(p) * 104729) % 2001) - 1000) / 1000;
                rows[static_cast<size_t>(i)] = {
                    open,         open + kFive - 1, price, price + std::abs(step) * 1.5, price - std::abs(step) * 1.2,
                    price + step, 100.0 + i % 50};
                price += step;
            }
            store.merge(pairs_[p], "5m", rows, now + kFive);
        }
    }
    std::filesystem::path path_;
    std::vector<std::string> pairs_;
    std::int64_t from_ = 0;
};

void BM_LoadYearOf100PairsOneByOne(benchmark::State& state) {
    YearStore& year = YearStore::get();
    CandleStore store(year.path());
    std::int64_t candles = 0;
    for (auto _ : state) {
        candles = 0;
        StoredSeries s;  // one set of buffers for every pair, as the scoring reads them
        for (const std::string& p : year.pairs()) {
            store.load_into(s, p, "5m", year.from());
            candles += static_cast<std::int64_t>(s.size());
            benchmark::DoNotOptimize(s.candles.closes.data());
        }
    }
    state.counters["candles"] = static_cast<double>(candles);
    state.counters["ns_per_candle"] =
        benchmark::Counter(static_cast<double>(candles) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["peak_MB"] = peak_mb();
}
BENCHMARK(BM_LoadYearOf100PairsOneByOne)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_LoadYearOf100PairsAllAtOnce(benchmark::State& state) {
    YearStore& year = YearStore::get();
    CandleStore store(year.path());
    std::int64_t candles = 0;
    for (auto _ : state) {
        std::vector<StoredSeries> all;
        all.reserve(year.pairs().size());
        for (const std::string& p : year.pairs()) all.push_back(store.load(p, "5m", year.from()));
        candles = 0;
        for (const auto& s : all) candles += static_cast<std::int64_t>(s.size());
    }
    state.counters["candles"] = static_cast<double>(candles);
    state.counters["peak_MB"] = peak_mb();
}
BENCHMARK(BM_LoadYearOf100PairsAllAtOnce)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
