#pragma once
// The Telegram channel: one message through the Bot API.

#include <string>

#include "notify/channels.h"

// Sends `text` to `chat_id` with the bot of `token`. A new client per message:
// getMe first (a rejected token stops here), then sendMessage as plain text.
// Nothing is thrown and nothing is printed: the outcome says what happened, the
// token never appears in it. A failure that may pass (no connection, time-out, 5xx,
// flood control) is a Retry; flood control's retry_after also holds every request to
// Telegram until it has passed, without waiting here. A refusal that needs the user
// (bad token, unknown chat, a bot that may not write there) is Refused with advice.
DeliveryOutcome telegram(const std::string& text, const std::string& chat_id, const std::string& token);

// Reads one Bot API answer: returns for {"ok":true,...} with status 200, throws
// std::runtime_error otherwise, with the answer's description when it has one.
// The text names `method` and the status, never the request.
void check_telegram_answer(long status, const std::string& body, const char* method);
