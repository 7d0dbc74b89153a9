#include "fakes/fake_telegram.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace {

std::string failure(int code, const std::string& description) {
    return nlohmann::ordered_json{{"ok", false}, {"error_code", code}, {"description", description}}.dump();
}

}  // namespace

FakeTelegram::FakeTelegram(std::string token, std::vector<std::string> chats)
    : token_(std::move(token)), chats_(std::move(chats)) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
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
    for (const auto& c : calls())
        if (c.method == "sendMessage" && c.status == 200) out.push_back(c.text);
    return out;
}

void FakeTelegram::flood(int count, int seconds) {
    std::lock_guard lock(m_);
    flood_count_ = count;
    flood_seconds_ = seconds;
}

void FakeTelegram::fail_next(int count, int status) {
    std::lock_guard lock(m_);
    fail_count_ = count;
    fail_status_ = status;
}

void FakeTelegram::handle(const httplib::Request& req, httplib::Response& res) {
    Call call{req.matches[2], 200, req.get_param_value("chat_id"), req.get_param_value("text")};
    const bool known_chat = std::find(chats_.begin(), chats_.end(), call.chat_id) != chats_.end();
    std::string body;
    int flood_seconds = 0, fail_status = 0;
    {
        std::lock_guard lock(m_);
        if (fail_count_ > 0) {
            --fail_count_;
            fail_status = fail_status_;
        } else if (flood_count_ > 0) {
            --flood_count_;
            flood_seconds = flood_seconds_;
        }
    }
    if (fail_status > 0) {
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
        res.set_header("Retry-After", std::to_string(flood_seconds));
    } else if (req.matches[1] != token_) {
        call.status = 401;
        body = failure(401, "Unauthorized");
    } else if (call.method == "getMe") {
        body = R"({"ok":true,"result":{"id":779238246,"is_bot":true,"first_name":"test","username":"testbot"}})";
    } else if (call.method != "sendMessage") {
        call.status = 404;
        body = failure(404, "Not Found");
    } else if (call.chat_id.empty()) {
        call.status = 400;
        body = failure(400, "Bad Request: chat_id is empty");
    } else if (!known_chat) {
        call.status = 400;
        body = failure(400, "Bad Request: chat not found");
    } else {
        body = nlohmann::json{{"ok", true}, {"result", {{"message_id", 9}, {"text", call.text}}}}.dump();
    }
    res.status = call.status;
    res.set_content(body, "application/json");
    std::lock_guard lock(m_);
    calls_.push_back(std::move(call));
}
