// The exchange's kline rows (GET /api/v3/klines), read as a scan run reads them.

#include "candle_checks.h"
#include "market/exchange_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const CandleSeries c = parse_exchange_candles(fuzz_bytes(data, size));
        check_parallel(c);
        FUZZ_CHECK(c.exchange_rows.size() == c.size());
        for (const auto& row : c.exchange_rows) FUZZ_CHECK(row.size() == 6);
        FUZZ_CHECK(c.dates.empty());
    } catch (const std::runtime_error&) {
    }
    return 0;
}
