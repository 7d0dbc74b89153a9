// Telegram with several chats, with the report's picture, the settings form's test
// message and the chat discovery, against the loopback Telegram fake.
#include <gtest/gtest.h>

#include <memory>

#include "core/chart_picture.h"
#include "core/installation.h"
#include "fakes/fake_relay.h"
#include "fakes/fake_telegram.h"
#include "market/rate_limits.h"
#include "notify/channels.h"
#include "notify/telegram.h"
#include "support/test_support.h"

namespace {

const std::string kToken = "123456:ABC-DEF1234ghIkl-zyx57W2v1u123ew11";
const std::string kText = "Report for ETHUSDT on 5m time frame: \nRSI Over Bought\n\n  \n";
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, '\0') + "--boundary?--";

class TelegramChats : public ::testing::Test {
protected:
    void SetUp() override {
        set_gui_bridge(bridge);
        Installation inst;
        inst.telegram_base_url = tg.base_url();
        set_installation(inst);
        rate_limits().clear();
        reset_delivery_streaks();
    }
    void TearDown() override {
        set_gui_bridge(nullptr);
        set_installation(Installation{});
        rate_limits().clear();
        reset_delivery_streaks();
    }
    std::vector<std::string> sends_to(const std::string& chat) const {
        std::vector<std::string> out;
        for (const auto& c : tg.calls())
            if (c.chat_id == chat && c.method != "getMe") out.push_back(c.method);
        return out;
    }

    std::shared_ptr<RecordingBridge> bridge = std::make_shared<RecordingBridge>();
    FakeTelegram tg{kToken, {"-100111", "-100222", "@signals"}};
};

}  // namespace

TEST(TelegramRecipientList, CommasBlanksDuplicatesAndTopics) {
    struct Case {
        const char* slot;
        std::vector<std::string> names;  // as each recipient is named
        std::vector<std::string> topics;
        int unusable;  // entries that cannot be used
    };
    const Case cases[] = {
        {"-100111", {"-100111"}, {""}, 0},
        {" -100111 , @signals ", {"-100111", "@signals"}, {"", ""}, 0},
        {"-100111,,  ,-100111, -100222", {"-100111", "-100222"}, {"", ""}, 0},
        {"-100111:7, -100111 : 7, -100111", {"-100111:7", "-100111"}, {"7", ""}, 0},
        {"-100111:seven, :7", {"-100111:seven", ":7"}, {"seven", "7"}, 2},
        {"", {""}, {""}, 0},
        {" , ,", {""}, {""}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        const auto list = telegram_recipients(c.slot);
        std::vector<std::string> names, topics;
        int unusable = 0;
        for (const auto& r : list) {
            names.push_back(r.name);
            topics.push_back(r.topic);
            unusable += !r.error.empty();
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(topics, c.topics);
        EXPECT_EQ(unusable, c.unusable);
    }
}

TEST(TelegramCaption, LengthIsCountedInUtf16Units) {
    EXPECT_EQ(utf16_length("abc"), 3u);
    EXPECT_EQ(utf16_length("\xD0\x96"), 1u);               // Cyrillic Zhe: one unit, two bytes
    EXPECT_EQ(utf16_length("\xE2\x82\xAC"), 1u);           // the euro sign: one unit, three bytes
    EXPECT_EQ(utf16_length("\xF0\x9F\x93\x88"), 2u);       // a chart emoji: two units, four bytes
    EXPECT_EQ(utf16_prefix("a\xF0\x9F\x93\x88", 2), "a");  // never half an emoji
    EXPECT_EQ(utf16_prefix("a\xF0\x9F\x93\x88", 3), "a\xF0\x9F\x93\x88");
}

// Every chat gets the report; one that fails stops no other, and its failure names it.
TEST_F(TelegramChats, SeveralChatsOneUnknown) {
    const DeliveryOutcome out = telegram(kText, "-100111, -100999 ,-100222,-100111", kToken);
    EXPECT_EQ(out.result, Delivery::Delivered);
    EXPECT_EQ(out.delivered_count(), 2u);
    EXPECT_EQ(out.recipient_count(), 3u);
    EXPECT_EQ(tg.delivered(), (std::vector<std::string>{kText, kText}));
    EXPECT_NE(out.problem.find("-100999"), std::string::npos) << out.problem;
    EXPECT_NE(out.problem.find("chat not found"), std::string::npos) << out.problem;
    ASSERT_EQ(out.recipients.size(), 3u);
    EXPECT_EQ(out.recipients[1].result, Delivery::Refused);

    // The console names the chat once, not at every report.
    note_delivery(*channel_for_method(kMethodTelegram), out);
    note_delivery(*channel_for_method(kMethodTelegram), out);
    const auto lines = bridge->console();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(
        lines[0].find("Telegram chat -100999: Telegram sendMessage failed (HTTP 400): Bad Request: chat not found"),
        std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("\"Channel Chat ID\""), std::string::npos);
}

TEST_F(TelegramChats, AForumTopicGoesAsMessageThreadId) {
    EXPECT_EQ(telegram(kText, "-100111:42", kToken).result, Delivery::Delivered);
    const auto calls = tg.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].chat_id, "-100111");
    EXPECT_EQ(calls[1].thread_id, "42");
    // A topic that is no number is refused here, without a request.
    const DeliveryOutcome bad = telegram(kText, "-100111:general", kToken);
    EXPECT_EQ(bad.result, Delivery::Refused);
    EXPECT_NE(bad.problem.find("-100111:general"), std::string::npos);
    EXPECT_EQ(tg.calls().size(), 3u);  // only the second getMe
}

// A report offered again after one chat's failure that may pass goes only to the chats
// that have not got it: nobody gets it twice, nobody loses it.
TEST_F(TelegramChats, AnOfferAgainGoesOnlyToTheChatsThatMissedIt) {
    tg.fail_chat("-100222", 1, 502);
    const DeliveryOutcome first = telegram(kText, "-100111,-100222", kToken, nullptr, "signal ETHUSDT [1]");
    EXPECT_EQ(first.result, Delivery::Retry);
    EXPECT_NE(first.problem.find("-100222"), std::string::npos);
    const DeliveryOutcome again = telegram(kText, "-100111,-100222", kToken, nullptr, "signal ETHUSDT [1]");
    EXPECT_EQ(again.result, Delivery::Delivered);
    EXPECT_EQ(sends_to("-100111"), std::vector<std::string>{"sendMessage"});
    EXPECT_EQ(sends_to("-100222"), (std::vector<std::string>{"sendMessage", "sendMessage"}));
    EXPECT_EQ(tg.delivered().size(), 2u);
    // Once delivered everywhere the report is forgotten: a new offer of it goes out again.
    telegram(kText, "-100111,-100222", kToken, nullptr, "signal ETHUSDT [1]");
    EXPECT_EQ(tg.delivered().size(), 4u);
    // Without a key every offer goes to everyone.
    tg.fail_chat("-100222", 1, 502);
    telegram(kText, "-100111,-100222", kToken);
    telegram(kText, "-100111,-100222", kToken);
    EXPECT_EQ(sends_to("-100111").size(), 4u);
}

TEST_F(TelegramChats, APhotoCarriesTheReportAsItsCaption) {
    EXPECT_EQ(telegram(kText, "@signals", kToken, &kPng).result, Delivery::Delivered);
    const auto photos = tg.photos();
    ASSERT_EQ(photos.size(), 1u);
    EXPECT_EQ(photos[0].caption, kText);
    EXPECT_EQ(photos[0].photo, kPng);  // the bytes arrive whole, the boundary text inside them too
    EXPECT_EQ(photos[0].photo_type, "image/png");
    EXPECT_EQ(photos[0].content_type.rfind("multipart/form-data; boundary=", 0), 0u);
    EXPECT_TRUE(tg.delivered().empty());
}

// Over 1024 UTF-16 units the photo carries the first line and the whole text follows as
// a message; up to 1024 the text is the caption, however many bytes it takes.
TEST_F(TelegramChats, ALongCaptionIsSplitByUtf16Units) {
    const std::string emoji = "\xF0\x9F\x93\x88";  // two units each
    const std::string zhe = "\xD0\x96";            // one unit, two bytes
    std::string cyrillic_1024;
    for (int i = 0; i < 1024; ++i) cyrillic_1024 += zhe;
    std::string emoji_body;
    for (int i = 0; i < 512; ++i) emoji_body += emoji;
    const std::string head = "Report for ETHUSDT on 5m time frame: ";
    struct Case {
        std::string text;
        bool split;
    };
    const Case cases[] = {
        {cyrillic_1024, false},                                // 1024 units in 2048 bytes
        {head + "\n" + emoji_body.substr(0, 4 * 490), false},  // 37 + 1 + 980 units
        {head + "\n" + emoji_body, true},                      // 37 + 1 + 1024 units
        {emoji_body + "x", true},                              // a first line alone too long: cut
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        const size_t photos = tg.photos().size(), messages = tg.delivered().size();
        EXPECT_EQ(telegram(c.text, "@signals", kToken, &kPng).result, Delivery::Delivered);
        ASSERT_EQ(tg.photos().size(), photos + 1);
        const std::string caption = tg.photos().back().caption;
        EXPECT_LE(utf16_length(caption), 1024u);
        if (!c.split) {
            EXPECT_EQ(caption, c.text);
            EXPECT_EQ(tg.delivered().size(), messages);
            continue;
        }
        ASSERT_EQ(tg.delivered().size(), messages + 1);
        EXPECT_EQ(tg.delivered().back(), c.text);
        EXPECT_EQ(c.text.rfind(caption, 0), 0u);  // the start of the text
        EXPECT_EQ(caption.find('\n'), std::string::npos);
    }
    EXPECT_EQ(tg.photos()[2].caption, head);
}

TEST_F(TelegramChats, ARefusedPictureLeavesTheTextToGoAlone) {
    tg.refuse_photos("Bad Request: IMAGE_PROCESS_FAILED");
    const DeliveryOutcome out = telegram(kText, "-100111,-100222", kToken, &kPng, "pattern X");
    EXPECT_EQ(out.result, Delivery::Delivered);
    EXPECT_EQ(tg.delivered(), (std::vector<std::string>{kText, kText}));
    telegram(kText, "-100111", kToken, &kPng);
    const auto lines = bridge->console();
    ASSERT_EQ(lines.size(), 1u);  // said once, not per chat or report
    EXPECT_NE(lines[0].find("IMAGE_PROCESS_FAILED"), std::string::npos);
    EXPECT_NE(lines[0].find("the report went as text"), std::string::npos);
}

// Flood control on the photo: a failure that may pass and Telegram held, so the chats
// after it wait for the next offer; that offer goes only to the chats that missed it.
TEST_F(TelegramChats, FloodControlOnThePhotoHoldsTheRestForTheNextOffer) {
    tg.fail_chat("-100222", 1, 429);
    const DeliveryOutcome held = telegram(kText, "-100111,-100222,@signals", kToken, &kPng, "signal K");
    EXPECT_EQ(held.result, Delivery::Retry);
    EXPECT_EQ(sends_to("@signals"), std::vector<std::string>{});  // held, not sent
    EXPECT_NE(held.problem.find("@signals: Telegram is holding requests"), std::string::npos) << held.problem;
    EXPECT_EQ(telegram(kText, "-100111,-100222,@signals", kToken, &kPng, "signal K").result, Delivery::Retry);
    EXPECT_EQ(tg.photos().size(), 1u);  // nothing goes while Telegram is held
    rate_limits().clear();              // the wait has passed
    EXPECT_EQ(telegram(kText, "-100111,-100222,@signals", kToken, &kPng, "signal K").result, Delivery::Delivered);
    EXPECT_EQ(sends_to("-100111"), std::vector<std::string>{"sendPhoto"});
    EXPECT_EQ(sends_to("-100222"), (std::vector<std::string>{"sendPhoto", "sendPhoto"}));
    EXPECT_EQ(tg.photos().size(), 3u);
}

TEST_F(TelegramChats, TheTestMessageSaysWhatCameBack) {
    FakeRelay relay;
    struct Case {
        const char* name;
        int method;
        std::string token, chats;
        std::vector<std::string> in_text;
    };
    const Case cases[] = {
        {"two chats", kMethodTelegram, kToken, "-100111, @signals", {"Delivered to 2 of 2 recipients"}},
        {"bad token",
         kMethodTelegram,
         "999:WrongWrongWrong",
         "-100111",
         {"Delivered to 0 of 1 recipients", "Unauthorized", "check \"Bot Token\""}},
        {"chat not found",
         kMethodTelegram,
         kToken,
         "-100111,-100999",
         {"Delivered to 1 of 2 recipients", "-100999", "chat not found", "Telegram does not know that chat"}},
        {"bot not in the group",
         kMethodTelegram,
         kToken,
         "-100222",
         {"Delivered to 0 of 1 recipients", "not a member", "add the bot to the chat"}},
        {"relay", kMethodRelay, "", "", {"Delivered to 1 of 1 recipients"}},
    };
    TempWorkdir dir;
    Installation inst = *installation();
    inst.lumora_base_url = relay.base_url();
    set_installation(inst);
    tg.forbid("-100222");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s;
        s.method = c.method;
        s.signal_token = c.token;
        s.signal_chane = c.chats;
        s.connect_id = "conn-1";
        const std::string text = test_outcome_text(send_test_message(s));
        for (const auto& want : c.in_text) EXPECT_NE(text.find(want), std::string::npos) << text;
        EXPECT_EQ(text.find(c.token.empty() ? "\x01" : c.token), std::string::npos);
    }
    for (const auto& m : tg.delivered()) EXPECT_EQ(m, kTestMessage);
    EXPECT_EQ(relay.texts(), std::vector<std::string>{kTestMessage});
    EXPECT_TRUE(bridge->console().empty());  // the box tells; the console stays for the reports
}

TEST_F(TelegramChats, ChatDiscoveryListsTheChatsThatWroteNewestFirst) {
    tg.set_updates(R"([
      {"update_id":1,"message":{"message_id":1,"chat":{"id":5551234,"first_name":"Ann","last_name":"Lee","type":"private"},"text":"hi"}},
      {"update_id":2,"message":{"message_id":2,"chat":{"id":-1001234567890,"title":"Signals group","type":"supergroup"},"text":"x"}},
      {"update_id":3,"message":{"message_id":3,"message_thread_id":7,"is_topic_message":true,"chat":{"id":-1001234567890,"title":"Signals group","type":"supergroup"},"text":"y"}},
      {"update_id":4,"channel_post":{"message_id":4,"chat":{"id":-1009876543210,"title":"My channel","type":"channel"}}},
      {"update_id":5,"message":{"message_id":5,"chat":{"id":5551234,"first_name":"Ann","type":"private"},"text":"again"}},
      {"update_id":6,"my_chat_member":{"chat":{"id":-4000001,"title":"Old group","type":"group"}}},
      {"update_id":7,"callback_query":{"id":"1"}}
    ])");
    const auto chats = telegram_recent_chats(kToken);
    std::vector<std::string> seen;
    for (const auto& c : chats) seen.push_back(c.id + " " + c.type + " " + c.title);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "-4000001 group Old group", "5551234 private Ann", "-1009876543210 channel My channel",
                        "-1001234567890:7 supergroup Signals group", "-1001234567890 supergroup Signals group"}));
    const auto calls = tg.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().method, "getUpdates");

    tg.set_updates("[]");
    EXPECT_TRUE(telegram_recent_chats(kToken).empty());
}

TEST_F(TelegramChats, ChatDiscoveryRefusalsInPlainWords) {
    struct Case {
        const char* name;
        std::string token;
        bool webhook;
        const char* in_text;
    };
    const Case cases[] = {
        {"bad token", "999:WrongWrongWrong", false, "refuses the bot token"},
        {"no token", "", false, "No bot token"},
        {"webhook", kToken, true, "a webhook is set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tg.set_webhook(c.webhook);
        try {
            telegram_recent_chats(c.token);
            ADD_FAILURE() << "no refusal";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.in_text), std::string::npos) << e.what();
            if (!c.token.empty()) {
                EXPECT_EQ(std::string(e.what()).find(c.token), std::string::npos);
            }
        }
    }
    Installation inst = *installation();
    inst.telegram_base_url = LoopbackHttp::refused_url();
    set_installation(inst);
    EXPECT_THROW(telegram_recent_chats(kToken), std::runtime_error);
}
