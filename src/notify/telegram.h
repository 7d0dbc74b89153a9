#pragma once
// The Telegram channel: one message through the Bot API.

#include <string>

// Sends `text` to `chat_id` with the bot of `token`. A new client per message:
// getMe first (a rejected token stops here), then sendMessage as plain text.
// Every failure is caught and shown as ONE console item (and on standard output);
// the token never appears in any text shown. The caller never sees a failure; the
// answer says whether Telegram took the message.
bool telegram(const std::string& text, const std::string& chat_id, const std::string& token);

// Reads one Bot API answer: returns for {"ok":true,...} with status 200, throws
// std::runtime_error otherwise, with the answer's description when it has one.
// The text names `method` and the status, never the request.
void check_telegram_answer(long status, const std::string& body, const char* method);
