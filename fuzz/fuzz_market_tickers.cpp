// The market tab's all-tickers answer, read in full and for the table's pairs only:
// the second is the first cut down to the wanted symbols.

#include <algorithm>

#include "fuzz_check.h"
#include "market/market_refresh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body = fuzz_bytes(data, size);
    TickerMap all;
    try {
        all = parse_all_tickers(body);
    } catch (const std::runtime_error&) {
        return 0;
    }
    (void)build_market_rows(all);
    // The table's pairs, as the refresher asks for them.
    static const std::vector<std::string_view> wanted(market_pair_list().begin(), market_pair_list().end());
    const TickerMap some = parse_all_tickers(body, wanted);
    for (const auto& [symbol, texts] : some) {
        FUZZ_CHECK(std::find(wanted.begin(), wanted.end(), symbol) != wanted.end());
        const auto it = all.find(symbol);
        FUZZ_CHECK(it != all.end());
        FUZZ_CHECK(it->second.last == texts.last && it->second.low == texts.low && it->second.high == texts.high);
    }
    for (std::string_view w : wanted) FUZZ_CHECK(all.count(std::string(w)) == some.count(std::string(w)));
    return 0;
}
