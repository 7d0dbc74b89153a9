/*
 * Sends reports through the Telegram and relay channels to loopback fakes and compares the
 * returned outcome with what the fake recorded and what reached the console. The fixture's use()
 * points the installation at a fake, or at a dead address, and must run before a send. The
 * installation, the GUI bridge, the rate limits and the delivery streaks outlive a single call, so
 * tests that depend on them set or clear them first. Sending and telling the user are checked
 * apart: a send returns an outcome, and note_delivery() turns outcomes into console lines. The
 * streak and answer tests need no server.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "core/installation.h"
#include "fakes/fake_relay.h"
#include "fakes/fake_telegram.h"
#include "market/http_client.h"
#include "market/rate_limits.h"
#include "notify/channels.h"
#include "notify/relay.h"
#include "notify/telegram.h"
#include "support/test_support.h"

namespace {

const std::string kToken = "123456:ABC-DEF1234ghIkl-zyx57W2v1u123ew11";
// The blank line, the spaces and the final line break are there on purpose: a sender that trimmed
// or reformatted the text would fail the exact comparisons below.
const std::string kText = "Report for ETHUSDT on 5m time frame: \nRSI Over Bought\n\n  \n";

// A base URL where nothing listens.
std::string dead_url() {
    // The server is started first so that base_url() names a real loopback address, then stopped,
    // so a connection to it fails instead of getting an HTTP answer.
    LoopbackHttp gone;
    gone.start();
    const std::string url = gone.base_url();
    gone.stop();
    return url;
}

class Channels : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the recording bridge starts empty and a
    // test sees only its own console lines.
    void SetUp() override { set_gui_bridge(bridge); }
    void TearDown() override { set_gui_bridge(nullptr); }
    // Replaces the whole installation, not just the two addresses. TearDown() does not put the old
    // one back, so a test that sends calls this itself.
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
    EXPECT_EQ(telegram(kText, "@signals", kToken).result, Delivery::Delivered);
    const auto calls = tg.calls();
    // ASSERT rather than EXPECT, because the lines below index the list and must not run when it
    // is shorter.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].method, "getMe");
    EXPECT_EQ(calls[1].method, "sendMessage");
    EXPECT_EQ(calls[1].chat_id, "@signals");
    EXPECT_EQ(tg.delivered(), std::vector<std::string>{kText});
    EXPECT_TRUE(bridge->console().empty());
}

// Flood control never makes the caller wait: the answer is a failure that may pass, one
// line says how long Telegram is held, and no request goes to it until then.
TEST_F(Channels, TelegramFloodControlHoldsTelegramWithoutWaiting) {
    // The limits are shared with other tests; a hold left over from one of them would stop the
    // first request before it reached the fake.
    rate_limits().clear();
    FakeTelegram tg(kToken, {"@signals"});
    use(tg.base_url(), "");
    // One flooded answer asking for 3600 s. The first send uses it up, so the fake answers
    // normally once the hold is cleared further down.
    tg.flood(1, 3600);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(telegram(kText, "@signals", kToken).result, Delivery::Retry);
    EXPECT_EQ(telegram(kText, "@signals", kToken).result, Delivery::Retry);
    // The limit of 10 s leaves room for a slow machine, yet is far below the 3600 s that a sender
    // sleeping through the hold would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(tg.calls().size(), 1u);  // the second message sent nothing
    const auto items = bridge->console();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_NE(items[0].find("answered HTTP 429 (too many requests): no request goes to it for 3600 s"),
              std::string::npos)
        << items[0];
    rate_limits().clear();  // the hour has passed
    EXPECT_EQ(telegram(kText, "@signals", kToken).result, Delivery::Delivered);
    EXPECT_EQ(tg.delivered(), std::vector<std::string>{kText});
}

// What each failure means for the report: offered again when it may pass, not when the
// user must act (then with the fix). Nothing is printed by the send itself, and no text
// carries the token.
TEST_F(Channels, TelegramFailuresAreSortedIntoRetryAndRefusedWithoutTheToken) {
    struct Case {
        const char* name;
        std::string token, chat;
        bool server_up;
        int fail_status;  // the fake answers this first (0: none)
        Delivery result;
        const char* in_problem;
        const char* in_advice;
    };
    // The two text columns are searched for as substrings, and an empty one matches any text, so
    // the Retry rows make no demand on the advice.
    const Case cases[] = {
        {"wrong token", "999999:WrongTokenWrongToken", "@signals", true, 0, Delivery::Refused, "Unauthorized",
         "\"Bot Token\""},
        {"empty chat", kToken, "", true, 0, Delivery::Refused, "chat_id is empty", "\"Channel Chat ID\""},
        {"unknown chat", kToken, "@nobody", true, 0, Delivery::Refused, "chat not found", "\"Channel Chat ID\""},
        {"bot blocked", kToken, "@signals", true, 403, Delivery::Refused, "HTTP 403", "add the bot to the chat"},
        {"Telegram in trouble", kToken, "@signals", true, 502, Delivery::Retry, "HTTP 502", ""},
        {"no server", kToken, "@signals", false, 0, Delivery::Retry, "Telegram could not be reached", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake for each row, so that a prepared failure or a delivered text cannot carry
        // over into the next row.
        FakeTelegram tg(kToken, {"@signals"});
        use(c.server_up ? tg.base_url() : dead_url(), "");
        if (c.fail_status) tg.fail_next(1, c.fail_status);
        testing::internal::CaptureStdout();
        const DeliveryOutcome outcome = telegram(kText, c.chat, c.token);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_TRUE(tg.delivered().empty());
        EXPECT_NE(outcome.problem.find(c.in_problem), std::string::npos) << outcome.problem;
        EXPECT_NE(outcome.advice.find(c.in_advice), std::string::npos) << outcome.advice;
        // Problem and advice are joined so that one search covers both texts that can be shown to
        // the user.
        EXPECT_EQ((outcome.problem + outcome.advice).find(c.token), std::string::npos);
    }
    EXPECT_TRUE(bridge->console().empty());
}

// A channel that keeps failing is said once per streak, with its fix when the user has
// to act, and once more when it delivers again.
TEST_F(Channels, AFailureIsSaidOncePerStreak) {
    // Streaks outlive a test: one left open elsewhere would swallow the first failure line
    // expected here. The reset at the end does the same for later tests, as the relay's streak is
    // still open then.
    reset_delivery_streaks();
    const ChannelOps& tg = *channel_for_method(kMethodTelegram);
    const ChannelOps& relay = *channel_for_method(kMethodRelay);
    testing::internal::CaptureStdout();
    note_delivery(tg, DeliveryOutcome::refused("Telegram getMe failed (HTTP 401): Unauthorized", "check the token"));
    note_delivery(tg, DeliveryOutcome::refused("Telegram getMe failed (HTTP 401): Unauthorized", "check the token"));
    note_delivery(relay, DeliveryOutcome::retry("The notification relay answered HTTP 500"));
    // The wording differs from the failure before it, but the relay has not delivered in between,
    // so it is the same streak and adds no line.
    note_delivery(relay, DeliveryOutcome::retry("The notification relay could not be reached"));
    note_delivery(tg, DeliveryOutcome::delivered());
    note_delivery(tg, DeliveryOutcome::delivered());
    // Telegram's recovery does not end the relay's streak, so this third relay failure is silent
    // too. Seven notes thus give three lines: one failure for each channel and one recovery.
    note_delivery(relay, DeliveryOutcome::retry("The notification relay answered HTTP 500"));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::vector<std::string> want = {
        "*********************\nTelegram getMe failed (HTTP 401): Unauthorized\ncheck the token",
        "*********************\nThe notification relay answered HTTP 500\nThe report is offered again at the next "
        "scan run; this is said once until the channel delivers again.",
        "*********************\nTelegram delivers again.",
    };
    EXPECT_EQ(bridge->console(), want);
    // The same lines also go to standard output; they are searched for there, so other text around
    // them does no harm.
    for (const auto& line : want) EXPECT_NE(out.find(line), std::string::npos);
    reset_delivery_streaks();
}

// Only {"ok":true} with status 200 passes; every other answer, whatever its members
// hold, is the one failure text with the answer's description when it has one.
TEST(TelegramAnswer, OnlyTrueOkWith200PassesAndEveryOtherAnswerIsTheFailureText) {
    struct Case {
        long status;
        const char* body;
        const char* failure;  // nullptr: accepted
    };
    // Neither half is enough alone: true with status 500 fails, and so do 1 and "true" with status
    // 200. A description that is not a string, such as 5, is left out of the text.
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
            // The more specific handler has to come first, since runtime_error is itself a
            // std::exception. Any other exception type, say one escaping from the parsing of
            // "<html>", lands in the second handler and fails the row.
            EXPECT_EQ(std::string(e.what()), c.failure);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not the failure text: " << e.what();
        }
    }
}

TEST_F(Channels, RelaySendsIdTextCodeInOrderEvenWhenEmpty) {
    FakeRelay relay;
    use("", relay.base_url());
    // The "&" in the code would start a new field if it were sent unescaped, so getting it back
    // whole proves the form encoding.
    send_notification(kText, "connect-42", "svc&code");
    send_notification("Buy", "", "");
    const auto notes = relay.notifications();
    ASSERT_EQ(notes.size(), 2u);
    using Fields = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(notes[0].fields, (Fields{{"id", "connect-42"}, {"text", kText}, {"code", "svc&code"}}));
    // The raw body is compared because it shows that empty values keep their names and places
    // instead of being dropped.
    EXPECT_EQ(notes[1].raw_body, "id=&text=Buy&code=");
}

// Only a 2xx answer is a delivery: an error status or no answer at all is a failure
// that may pass, and nothing reaches the console from the send itself.
TEST_F(Channels, RelayErrorStatusOrNoAnswerIsARetry) {
    FakeRelay relay;
    struct Case {
        const char* name;
        std::string url;
        int status;
        Delivery result;
        const char* in_problem;
    };
    // Unlike Telegram, where 403 is Refused, the relay's 403 is a Retry like its 500. The status
    // 200 in the last row is never seen, since that request goes to the dead address.
    const Case cases[] = {
        {"taken", relay.base_url(), 200, Delivery::Delivered, ""},
        {"server error", relay.base_url(), 500, Delivery::Retry, "answered HTTP 500"},
        {"refused code", relay.base_url(), 403, Delivery::Retry, "answered HTTP 403"},
        {"unreachable", dead_url(), 200, Delivery::Retry, "could not be reached"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relay.set_status(c.status);
        use("", c.url);
        const DeliveryOutcome outcome = send_notification("x", "id", "svc-secret-code");
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_NE(outcome.problem.find(c.in_problem), std::string::npos) << outcome.problem;
        EXPECT_EQ(outcome.problem.find("svc-secret-code"), std::string::npos);
    }
    // One fake serves all rows, so this covers the whole loop: of the four sends, only the one
    // answered with 200 counts as a received text.
    EXPECT_EQ(relay.texts(), std::vector<std::string>{"x"});
    EXPECT_TRUE(bridge->console().empty());
}

}  // namespace
