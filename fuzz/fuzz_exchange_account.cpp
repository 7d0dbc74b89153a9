// The exchange's other answers: the account (balances), the open orders shown in the
// report, and the error answer of a refused request.

#include "fuzz_check.h"
#include "market/exchange_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body = fuzz_bytes(data, size);
    try {
        if (const auto b = parse_asset_balance(body, "USDT")) FUZZ_CHECK(b->asset == "USDT");
    } catch (const std::runtime_error&) {
    }
    try {
        const std::string text = parse_open_orders(body);
        FUZZ_CHECK(!text.empty() && text.front() == '[' && text.back() == ']');
    } catch (const std::runtime_error&) {
    }
    try {
        throw_error_answer(HttpResponse{400, body, {}});
    } catch (const ExchangeError& e) {
        FUZZ_CHECK(std::string(e.what()).rfind("APIError(code=", 0) == 0);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
