/*
 * Imitates the bot API by running each request through a fixed series of checks, where the first
 * match decides the answer. handle() reads the request's fields, takes a copy of the test's
 * settings under the mutex while using up one planned failure, builds the answer from that copy,
 * and logs the call with its final status. delivered() and photos() are filtered views of that
 * log. The token and the chat list are set only in the constructor, so they are read without the
 * lock.
 */
#include "fakes/fake_telegram.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace {

std::string failure(int code, const std::string& description) {
    return nlohmann::ordered_json{{"ok", false}, {"error_code", code}, {"description", description}}.dump();
}

// UTF-16 code units of a UTF-8 text, as Telegram counts a caption.
size_t utf16_units(const std::string& s) {
    size_t units = 0;
    for (unsigned char c : s) {
        // Continuation bytes have the form 10xxxxxx, and their character was already counted at
        // its first byte.
        if ((c & 0xC0) == 0x80) continue;
        // A first byte of 0xF0 or more starts a four-byte character, which needs a surrogate pair
        // in UTF-16. So "é" (two bytes) counts 1 and an emoji of four bytes counts 2.
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

// A field of the request: a form or query parameter, or a part of a multipart body.
std::string field(const httplib::Request& req, const char* name) {
    // A multipart part is preferred, and a field found in neither place reads as an empty string.
    if (req.has_file(name)) return req.get_file_value(name).content;
    return req.get_param_value(name);
}

}  // namespace

FakeTelegram::FakeTelegram(std::string token, std::vector<std::string> chats)
    : token_(std::move(token)), chats_(std::move(chats)) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    // The first group takes whatever stands in the token's place, so that a wrong token reaches
    // handle() and gets its 401 there. The second group is the method name.
    http_.server().Get(R"(/bot([^/]*)/(\w+))", handler);
    http_.server().Post(R"(/bot([^/]*)/(\w+))", handler);
    http_.start();
}

std::vector<FakeTelegram::Call> FakeTelegram::calls() const {
    std::lock_guard lock(m_);
    return calls_;
}

std::vector<std::string> FakeTelegram::delivered() const {
    std::vector<std::string> out;
    // calls() takes the lock and returns a copy, so the mutex must not be held here.
    for (const auto& c : calls())
        if (c.method == "sendMessage" && c.status == 200) out.push_back(c.text);
    return out;
}

std::vector<FakeTelegram::Call> FakeTelegram::photos() const {
    std::vector<Call> out;
    for (const auto& c : calls())
        if (c.method == "sendPhoto" && c.status == 200) out.push_back(c);
    return out;
}

void FakeTelegram::flood(int count, int seconds) {
    std::lock_guard lock(m_);
    // A new call replaces what is left of the earlier flood instead of adding to it.
    flood_count_ = count;
    flood_seconds_ = seconds;
}

void FakeTelegram::fail_next(int count, int status) {
    std::lock_guard lock(m_);
    fail_count_ = count;
    fail_status_ = status;
}

void FakeTelegram::fail_chat(const std::string& chat, int count, int status) {
    std::lock_guard lock(m_);
    chat_failures_[chat] = {count, status};
}

void FakeTelegram::forbid(const std::string& chat) {
    std::lock_guard lock(m_);
    forbidden_.push_back(chat);
}

void FakeTelegram::refuse_photos(const std::string& description) {
    std::lock_guard lock(m_);
    photo_refusal_ = description;
}

void FakeTelegram::set_updates(const std::string& result_json) {
    std::lock_guard lock(m_);
    // The text is put into the answer as it stands, so it must be valid JSON.
    updates_ = result_json;
}

void FakeTelegram::set_webhook(bool on) {
    std::lock_guard lock(m_);
    webhook_ = on;
}

// The caller must hold m_. Returns the status to answer with, or 0 for no planned failure: after
// fail_chat(chat, 2, 502) it gives 502 twice, then 0.
int FakeTelegram::chat_failure(const std::string& chat) {
    auto it = chat_failures_.find(chat);
    if (it == chat_failures_.end() || it->second.first <= 0) return 0;
    --it->second.first;
    return it->second.second;
}

void FakeTelegram::handle(const httplib::Request& req, httplib::Response& res) {
    Call call;
    call.method = req.matches[2];
    call.chat_id = field(req, "chat_id");
    call.text = field(req, "text");
    call.thread_id = field(req, "message_thread_id");
    call.caption = field(req, "caption");
    call.content_type = req.get_header_value("Content-Type");
    if (req.has_file("photo")) {
        call.photo = req.get_file_value("photo").content;
        call.photo_type = req.get_file_value("photo").content_type;
    }
    const bool send = call.method == "sendMessage" || call.method == "sendPhoto";
    const bool known_chat = std::find(chats_.begin(), chats_.end(), call.chat_id) != chats_.end();
    std::string body;
    int flood_seconds = 0, fail_status = 0;
    bool forbidden = false, webhook = false;
    std::string photo_refusal, updates;
    {
        std::lock_guard lock(m_);
        // At most one counter is used up per request, in the order general failure, flood, single
        // chat. With fail_next(1, 502) and flood(2, 3) set, the first request gets 502 and the
        // next two get 429.
        if (fail_count_ > 0) {
            --fail_count_;
            fail_status = fail_status_;
        } else if (flood_count_ > 0) {
            --flood_count_;
            flood_seconds = flood_seconds_;
        } else if (send) {
            fail_status = chat_failure(call.chat_id);
        }
        forbidden = std::find(forbidden_.begin(), forbidden_.end(), call.chat_id) != forbidden_.end();
        photo_refusal = photo_refusal_;
        updates = updates_;
        webhook = webhook_;
    }
    if (fail_status > 0) {
        // Planned failures and floods come before the token check, so they hit requests with a
        // wrong token as well.
        call.status = fail_status;
        body = failure(fail_status, "Bad Gateway");
    } else if (flood_seconds > 0) {
        call.status = 429;
        body =
            nlohmann::ordered_json{{"ok", false},
                                   {"error_code", 429},
                                   {"description", "Too Many Requests: retry after " + std::to_string(flood_seconds)},
                                   {"parameters", {{"retry_after", flood_seconds}}}}
                .dump();
        // The wait is given twice, in this header and as retry_after in the body, so a client may
        // read either.
        res.set_header("Retry-After", std::to_string(flood_seconds));
    } else if (req.matches[1] != token_) {
        call.status = 401;
        body = failure(401, "Unauthorized");
    } else if (call.method == "getMe") {
        body = R"({"ok":true,"result":{"id":779238246,"is_bot":true,"first_name":"test","username":"testbot"}})";
    } else if (call.method == "getUpdates") {
        if (webhook) {
            call.status = 409;
            body = failure(409,
                           "Conflict: can't use getUpdates method while webhook is active; use deleteWebhook to "
                           "delete the webhook first");
        } else {
            body = R"({"ok":true,"result":)" + updates + "}";
        }
    } else if (!send) {
        // Reached with a valid token but a method that this fake does not serve.
        call.status = 404;
        body = failure(404, "Not Found");
    } else if (call.chat_id.empty()) {
        call.status = 400;
        body = failure(400, "Bad Request: chat_id is empty");
    } else if (!known_chat) {
        call.status = 400;
        body = failure(400, "Bad Request: chat not found");
    } else if (forbidden) {
        // The chat must also be in the constructor's list, because an unlisted one has already
        // been answered with 400.
        call.status = 403;
        body = failure(403, "Forbidden: bot is not a member of the channel chat");
    } else if (call.method == "sendPhoto" && call.photo.empty()) {
        call.status = 400;
        body = failure(400, "Bad Request: there is no photo in the request");
    } else if (call.method == "sendPhoto" && !photo_refusal.empty()) {
        call.status = 400;
        body = failure(400, photo_refusal);
    } else if (call.method == "sendPhoto" && utf16_units(call.caption) > 1024) {
        // The limit itself passes: 1024 units are accepted and 1025 are refused.
        call.status = 400;
        body = failure(400, "Bad Request: message caption is too long");
    } else {
        body = nlohmann::json{{"ok", true}, {"result", {{"message_id", 9}, {"text", call.text}}}}.dump();
    }
    // A status of 0 means that no check above refused the request.
    res.status = call.status == 0 ? 200 : call.status;
    call.status = res.status;
    res.set_content(body, "application/json");
    // The lock is taken a second time just for the log. The entry is stored before the handler
    // returns, so a client that has its answer can count on finding the call in calls().
    std::lock_guard lock(m_);
    calls_.push_back(std::move(call));
}
