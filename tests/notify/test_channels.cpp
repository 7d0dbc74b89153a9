#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "core/installation.h"
#include "fakes/fake_relay.h"
#include "fakes/fake_telegram.h"
#include "market/http_client.h"
#include "notify/relay.h"
#include "notify/telegram.h"
#include "support/test_support.h"

namespace {

const std::string kToken = "123456:ABC-DEF1234ghIkl-zyx57W2v1u123ew11";
const std::string kText = "Report for ETHUSDT on 5m time frame: \nRSI Over Bought\n\n  \n";

// A base URL where nothing listens.
std::string dead_url() {
    LoopbackHttp gone;
    gone.start();
    const std::string url = gone.base_url();
    gone.stop();
    return url;
}

class Channels : public ::testing::Test {
protected:
    void SetUp() override { set_gui_bridge(bridge); }
    void TearDown() override { set_gui_bridge(nullptr); }
    void use(const std::string& telegram_url, const std::string& lumora_url) {
        Installation inst;
        inst.telegram_base_url = telegram_url;
        inst.lumora_base_url = lumora_url;
        set_installation(inst);
    }
    std::shared_ptr<RecordingBridge> bridge = std::make_shared<RecordingBridge>();
};

TEST_F(Channels, TelegramDeliversTheTextUnchangedAfterGetMe) {
    FakeTelegram tg(kToken, {"@signals"});
    use(tg.base_url(), "");
    telegram(kText, "@signals", kToken);
    const auto calls = tg.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].method, "getMe");
    EXPECT_EQ(calls[1].method, "sendMessage");
    EXPECT_EQ(calls[1].chat_id, "@signals");
    EXPECT_EQ(tg.delivered(), std::vector<std::string>{kText});
    EXPECT_TRUE(bridge->console().empty());
}

// Flood control: a 429 is waited out once (retry_after seconds), then the request is
// made again; a second 429, or a wait longer than a minute, is the failure.
TEST_F(Channels, TelegramWaitsOutFloodControlOnceThenRetries) {
    struct Case {
        const char* name;
        int floods, seconds;
        bool delivered;
        size_t calls;      // requests that reached the fake
        const char* item;  // the console item, if any
    };
    const Case cases[] = {
        {"one 429 on getMe", 1, 1, true, 3, nullptr},
        {"429 twice in a row", 2, 1, false, 2, "Telegram getMe failed (HTTP 429): Too Many Requests: retry after 1"},
        {"a wait longer than a minute", 1, 3600, false, 1,
         "Telegram getMe failed (HTTP 429): Too Many Requests: retry after 3600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTelegram tg(kToken, {"@signals"});
        use(tg.base_url(), "");
        auto recorder = std::make_shared<RecordingBridge>();
        set_gui_bridge(recorder);
        tg.flood(c.floods, c.seconds);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(telegram(kText, "@signals", kToken), c.delivered);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(tg.delivered(), c.delivered ? std::vector<std::string>{kText} : std::vector<std::string>{});
        EXPECT_EQ(tg.calls().size(), c.calls);
        if (c.seconds == 1) {
            EXPECT_GE(waited, std::chrono::seconds(1));  // the wait was made before the retry
        }
        EXPECT_EQ(recorder->console(), c.item ? std::vector<std::string>{c.item} : std::vector<std::string>{});
    }
}

// Every failure is one console item without the token, and the caller goes on.
TEST_F(Channels, TelegramFailuresBecomeOneConsoleItemWithoutTheToken) {
    struct Case {
        const char* name;
        std::string token, chat;
        bool server_up;
        size_t calls;         // requests that reached the fake
        const char* in_item;  // part of the console item
    };
    const Case cases[] = {
        {"wrong token", "999999:WrongTokenWrongToken", "@signals", true, 1, "Unauthorized"},
        {"empty chat", kToken, "", true, 2, "chat_id is empty"},
        {"unknown chat", kToken, "@nobody", true, 2, "chat not found"},
        {"no server", kToken, "@signals", false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bridge = std::make_shared<RecordingBridge>();
        set_gui_bridge(bridge);
        FakeTelegram tg(kToken, {"@signals"});
        use(c.server_up ? tg.base_url() : dead_url(), "");
        testing::internal::CaptureStdout();
        EXPECT_NO_THROW(telegram(kText, c.chat, c.token));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(tg.calls().size(), c.calls);
        EXPECT_TRUE(tg.delivered().empty());
        const auto items = bridge->console();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_NE(items[0].find(c.in_item), std::string::npos) << items[0];
        EXPECT_EQ(items[0].find(c.token), std::string::npos) << items[0];
        EXPECT_EQ(out.find(c.token), std::string::npos) << out;
        EXPECT_NE(out.find(items[0]), std::string::npos);
    }
}

// Only {"ok":true} with status 200 passes; every other answer, whatever its members
// hold, is the one failure text with the answer's description when it has one.
TEST(TelegramAnswer, OnlyTrueOkWith200PassesAndEveryOtherAnswerIsTheFailureText) {
    struct Case {
        long status;
        const char* body;
        const char* failure;  // nullptr: accepted
    };
    const Case cases[] = {
        {200, R"({"ok":true,"result":{}})", nullptr},
        {500, R"({"ok":true})", "Telegram getMe failed (HTTP 500)"},
        {200, R"({"ok":1,"description":"odd"})", "Telegram getMe failed (HTTP 200): odd"},
        {200, R"({"ok":"true"})", "Telegram getMe failed (HTTP 200)"},
        {200, R"([true])", "Telegram getMe failed (HTTP 200)"},
        {200, "<html>", "Telegram getMe failed (HTTP 200)"},
        {401, R"({"ok":false,"description":"Unauthorized"})", "Telegram getMe failed (HTTP 401): Unauthorized"},
        {400, R"({"ok":false,"description":5})", "Telegram getMe failed (HTTP 400)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        if (!c.failure) {
            EXPECT_NO_THROW(check_telegram_answer(c.status, c.body, "getMe"));
            continue;
        }
        try {
            check_telegram_answer(c.status, c.body, "getMe");
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.failure);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not the failure text: " << e.what();
        }
    }
}

TEST_F(Channels, RelaySendsIdTextCodeInOrderEvenWhenEmpty) {
    FakeRelay relay;
    use("", relay.base_url());
    send_notification(kText, "connect-42", "svc&code");
    send_notification("Buy", "", "");
    const auto notes = relay.notifications();
    ASSERT_EQ(notes.size(), 2u);
    using Fields = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(notes[0].fields, (Fields{{"id", "connect-42"}, {"text", kText}, {"code", "svc&code"}}));
    EXPECT_EQ(notes[1].raw_body, "id=&text=Buy&code=");
}

TEST_F(Channels, UnreachableRelayThrowsToTheCaller) {
    use("", dead_url());
    EXPECT_THROW(send_notification("x", "id", "code"), HttpError);
    EXPECT_TRUE(bridge->console().empty());
}

}  // namespace
