// lumora-server's CSV replay: any text gives kline rows by open time, without
// duplicates, that a replay can serve.

#include "csv_replay.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const KlineRows k = parse_binance_klines(fuzz_bytes(data, size));
    for (size_t i = 1; i < k.rows.size(); ++i) FUZZ_CHECK(k.rows[i - 1].open_ms < k.rows[i].open_ms);
    FUZZ_CHECK(k.decimals >= 0);
    if (k.rows.empty()) return 0;
    // Ten candles of the replay, a day after it started.
    const int64_t start = 1'700'000'000'000;
    CsvReplay replay(k, *find_interval("5m"), start);
    const auto candles = replay.candles(10, start + 86'400'000);
    FUZZ_CHECK(candles.size() <= 10);
    return 0;
}
