#pragma once
// A loopback stand-in for the Telegram Bot API: /bot<token>/getMe, sendMessage,
// sendPhoto (multipart/form-data, as a new picture is uploaded) and getUpdates, with
// Telegram's own answers for a wrong token (401), an empty or unknown chat (400), a
// chat the bot may not write to (403), a caption over 1024 UTF-16 units (400) and a
// webhook in the way of getUpdates (409).

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_feed.h"

class FakeTelegram {
public:
    // Accepts `token` only; sendMessage and sendPhoto know only the chats given.
    FakeTelegram(std::string token, std::vector<std::string> chats);
    std::string base_url() const { return http_.base_url(); }

    struct Call {
        std::string method;  // "getMe", "sendMessage", "sendPhoto", "getUpdates"
        int status = 0;      // what the fake answered
        std::string chat_id, text;
        std::string thread_id;          // message_thread_id, when given
        std::string caption;            // sendPhoto
        std::string photo, photo_type;  // sendPhoto: the file part's bytes and content type
        std::string content_type;       // of the request
    };
    std::vector<Call> calls() const;
    // Flood control: the next `count` requests get 429 with retry_after `seconds`.
    void flood(int count, int seconds);
    // The next `count` requests get `status` (a 5xx: Telegram in trouble).
    void fail_next(int count, int status);
    // The next `count` sends to `chat` get `status` (one recipient in trouble).
    void fail_chat(const std::string& chat, int count, int status);
    // Sends to `chat` get 403: the bot is not a member there.
    void forbid(const std::string& chat);
    // sendPhoto answers 400 with `description` (a picture Telegram does not take).
    void refuse_photos(const std::string& description);
    // getUpdates answers {"ok":true,"result":<result_json>}; with a webhook set, 409.
    void set_updates(const std::string& result_json);
    void set_webhook(bool on);
    // Texts of the messages that were delivered (sendMessage answered 200).
    std::vector<std::string> delivered() const;
    // The photos that were delivered (sendPhoto answered 200).
    std::vector<Call> photos() const;

private:
    void handle(const httplib::Request& req, httplib::Response& res);
    int chat_failure(const std::string& chat);

    std::string token_;
    std::vector<std::string> chats_;
    mutable std::mutex m_;
    std::vector<Call> calls_;
    int flood_count_ = 0, flood_seconds_ = 0;
    int fail_count_ = 0, fail_status_ = 0;
    std::map<std::string, std::pair<int, int>> chat_failures_;  // chat -> (count, status)
    std::vector<std::string> forbidden_;
    std::string photo_refusal_;
    std::string updates_ = "[]";
    bool webhook_ = false;
    LoopbackHttp http_;
};
