// The Bot API's answer to getMe and sendMessage: accepted only as {"ok":true,...} with
// status 200; any other answer becomes one failure text.

#include <stdexcept>

#include "fuzz_check.h"
#include "notify/telegram.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body = fuzz_bytes(data, size);
    bool accepted = false;
    try {
        check_telegram_answer(200, body, "getMe");
        accepted = true;
    } catch (const std::runtime_error& e) {
        FUZZ_CHECK(std::string(e.what()).rfind("Telegram getMe failed (HTTP 200)", 0) == 0);
    }
    try {
        check_telegram_answer(400, body, "sendMessage");
        FUZZ_CHECK(false);
    } catch (const std::runtime_error& e) {
        FUZZ_CHECK(std::string(e.what()).rfind("Telegram sendMessage failed (HTTP 400)", 0) == 0);
    }
    (void)accepted;
    return 0;
}
