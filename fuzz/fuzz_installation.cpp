// installation.ini as start-up reads it: any text gives an installation.

#include "core/installation.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz_bytes(data, size);
    const Installation inst = Installation::parse(text);
    // Addresses get paths appended: none ends in a slash.
    for (const std::string* url : {&inst.lumora_base_url, &inst.telegram_base_url, &inst.binance_base_url,
                                   &inst.kucoin_base_url, &inst.tradingview_base_url})
        FUZZ_CHECK(url->empty() || url->back() != '/');
    for (const std::string* value : {&inst.probe_key, &inst.default_bot_token})
        FUZZ_CHECK(value->empty() || (value->front() != ' ' && value->back() != ' '));
    return 0;
}
