// lumora-server's settings file: any text gives settings or an error naming the line.

#include "fuzz_check.h"
#include "server_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const ServerSettings s = ServerSettings::parse(fuzz_bytes(data, size), "/srv/lumora");
        FUZZ_CHECK(s.port >= 0 && s.port <= 65535);
        FUZZ_CHECK(s.max_candles >= 1);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
