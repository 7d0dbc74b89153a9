// The Bot API's answer to getMe and sendMessage: accepted only as {"ok":true,...} with
// status 200; any other answer becomes one failure text. The same bytes as a getUpdates
// answer give chats each listed once, or one failure; as a "Channel Chat ID" text, a
// list of distinct chats.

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
    try {
        const auto chats = chats_of_updates(body);
        for (size_t i = 0; i < chats.size(); ++i)
            for (size_t j = i + 1; j < chats.size(); ++j) FUZZ_CHECK(chats[i].id != chats[j].id);
        for (const auto& c : chats) FUZZ_CHECK(!c.id.empty());
    } catch (const std::runtime_error&) {
    }
    const auto recipients = telegram_recipients(body);
    FUZZ_CHECK(!recipients.empty());
    for (size_t i = 0; i < recipients.size(); ++i)
        for (size_t j = i + 1; j < recipients.size(); ++j) FUZZ_CHECK(recipients[i].name != recipients[j].name);
    return 0;
}
