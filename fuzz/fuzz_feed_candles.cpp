// The data feed's candle answer (GET /api/get_data), read as a scan run reads it.

#include "candle_checks.h"
#include "market/lumora_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const CandleSeries c = parse_feed_candles(fuzz_bytes(data, size));
        check_parallel(c);
        FUZZ_CHECK(c.dates.size() == c.size());
        FUZZ_CHECK(c.exchange_rows.empty());
    } catch (const std::runtime_error&) {
    }
    return 0;
}
