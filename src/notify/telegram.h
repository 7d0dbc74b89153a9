#pragma once
// The Telegram channel: one message through the Bot API.

#include <string>

// Sends `text` to `chat_id` with the bot of `token`. A new client per message:
// getMe first (a rejected token stops here), then sendMessage as plain text.
// Every failure is caught and shown as ONE console item (and on standard output);
// the token never appears in any text shown. The caller never sees a failure.
void telegram(const std::string& text, const std::string& chat_id, const std::string& token);
