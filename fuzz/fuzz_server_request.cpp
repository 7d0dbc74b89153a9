// lumora-server's requests: the bytes a client sends, through the HTTP parser and the
// server's routes (data feed, kline path, relay, tickers), as the listening loop answers them.
// The answer is always a complete HTTP response.

#include <sstream>

#include "fuzz_check.h"
#include "lumora_server.h"

namespace {

LumoraServer& server() {
    static std::ostringstream relayed;
    static LumoraServer s = [] {
        ServerSettings settings;
        settings.api_keys = {"k1"};
        settings.service_codes = {"c1"};
        settings.allow_empty_key = true;
        settings.max_candles = 300;  // enough for every branch, short enough for many runs a second
        settings.notification_log = "/dev/null";
        settings.max_body_bytes = 4096;
        return LumoraServer(std::move(settings), relayed, [] { return int64_t{1'700'000'000'000}; });
    }();
    // The echo of relayed notifications would grow for ever.
    relayed.str({});
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string answer = server().answer(fuzz_bytes(data, size));
    FUZZ_CHECK(answer.empty() || answer.rfind("HTTP/1.1 ", 0) == 0);
    return 0;
}
