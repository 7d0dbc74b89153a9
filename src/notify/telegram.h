#pragma once
// The Telegram channel: one message (or the report's picture with it) to every chat of
// the "Channel Chat ID" list, and the chat discovery of the settings form.

#include <string>
#include <vector>

#include "notify/channels.h"

// Telegram's limit on a photo's caption, in UTF-16 code units.
inline constexpr size_t kCaptionLimit = 1024;

// One chat of the "Channel Chat ID" list: "CHAT" or "CHAT:TOPIC" (a forum topic).
struct TelegramRecipient {
    std::string chat_id;
    std::string topic;  // message_thread_id; empty for the chat itself
    std::string name;   // as the list names it, blanks removed ("-100123:7")
    std::string error;  // why the entry cannot be used (a topic that is no number); empty when it can
};

// The chats of a "Channel Chat ID" text: entries separated by commas, blanks around
// them dropped, empty entries skipped, a repeated entry kept once. A text without any
// entry gives one recipient with an empty chat id, which Telegram refuses.
std::vector<TelegramRecipient> telegram_recipients(const std::string& chat_ids);

// Sends `text` to every chat of `chat_ids` with the bot of `token`. A new client per
// message: getMe first (a rejected token stops here), then for each chat sendMessage as
// plain text, or, with a `photo` (PNG), sendPhoto with the text as its caption; a text
// longer than the caption limit goes as the photo with the text's first line, then the
// whole text as a message. A photo Telegram refuses (too large, wrong type) leaves the
// text to go alone. One chat that fails does not stop the others; its failure names it.
// With a `report_key`, the chats (and parts) that took the report are remembered until
// its fate is final, so an offer after a failure that may pass goes only to the rest.
// Nothing is thrown: the outcome says what happened, the token never appears in it. A
// failure that may pass (no connection, time-out, 5xx, flood control) is a Retry; flood
// control's retry_after holds every request to Telegram until it has passed, without
// waiting here. A refusal that needs the user (bad token, unknown chat, a bot that may
// not write there) is Refused with advice.
DeliveryOutcome telegram(const std::string& text, const std::string& chat_ids, const std::string& token,
                         const std::string* photo = nullptr, const std::string& report_key = {});

// Forgets which chats took the report `key`, or every report's (start of a test).
void forget_delivered_recipients(const std::string& key);
void forget_delivered_recipients();

// Reads one Bot API answer: returns for {"ok":true,...} with status 200, throws
// std::runtime_error otherwise, with the answer's description when it has one.
// The text names `method` and the status, never the request.
void check_telegram_answer(long status, const std::string& body, const char* method);

// A chat that wrote to the bot lately, as getUpdates tells.
struct TelegramChat {
    std::string id;     // the chat id, or "CHAT:TOPIC" for a forum topic
    std::string title;  // the group's or channel's title, or the person's name
    std::string type;   // "private", "group", "supergroup", "channel"
};

// The chats of the bot's recent updates, newest first, each once. Throws
// std::runtime_error with the refusal in plain words (bad token, a webhook in the way,
// no connection); the token never appears in it.
std::vector<TelegramChat> telegram_recent_chats(const std::string& token);
// The chats of one getUpdates answer body (the same order and rules).
std::vector<TelegramChat> chats_of_updates(const std::string& body);
