#pragma once
// A loopback stand-in for the Telegram Bot API: /bot<token>/getMe and
// /bot<token>/sendMessage with Telegram's own answers for a wrong token (401) and
// an empty or unknown chat (400).

#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_feed.h"

class FakeTelegram {
public:
    // Accepts `token` only; sendMessage knows only the chats given.
    FakeTelegram(std::string token, std::vector<std::string> chats);
    std::string base_url() const { return http_.base_url(); }

    struct Call {
        std::string method;  // "getMe" or "sendMessage"
        int status = 0;      // what the fake answered
        std::string chat_id, text;
    };
    std::vector<Call> calls() const;
    // Flood control: the next `count` requests get 429 with retry_after `seconds`.
    void flood(int count, int seconds);
    // The next `count` requests get `status` (a 5xx: Telegram in trouble).
    void fail_next(int count, int status);
    // Texts of the messages that were delivered (sendMessage answered 200).
    std::vector<std::string> delivered() const;

private:
    void handle(const httplib::Request& req, httplib::Response& res);

    std::string token_;
    std::vector<std::string> chats_;
    mutable std::mutex m_;
    std::vector<Call> calls_;
    int flood_count_ = 0, flood_seconds_ = 0;
    int fail_count_ = 0, fail_status_ = 0;
    LoopbackHttp http_;
};
