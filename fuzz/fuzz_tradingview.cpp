// TradingView's scanner answer, summarised as the report summarises it.

#include "fuzz_check.h"
#include "signals/tradingview.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const TradingViewSummary s = summarise_answer(fuzz_bytes(data, size));
        FUZZ_CHECK(s.buy >= 0 && s.sell >= 0 && s.neutral >= 0);
        (void)summary_repr(s);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
