#include "notify/telegram.h"

#include <chrono>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/gui_bridge.h"
#include "core/installation.h"
#include "core/run_control.h"
#include "market/http_client.h"

namespace {

using nlohmann::json;

// The Bot API answers {"ok":false,"error_code":N,"description":"..."} on failure.
// The failure text is built from that body only, never from the request URL,
// because the URL carries the token.
void check_answer(const HttpResponse& r, const char* method) {
    check_telegram_answer(r.status, r.body, method);
}

// Flood control: Telegram answers 429 with the seconds to wait in parameters.retry_after
// (and Retry-After). Longer waits than this would hold up the scan; the failure then stands.
constexpr int kLongestFloodWait = 60;

long long flood_wait_seconds(const HttpResponse& r) {
    if (r.status != 429) return -1;
    const json body = json::parse(r.body, nullptr, false);
    if (body.is_object() && body.contains("parameters") && body["parameters"].is_object()) {
        const json& after = body["parameters"].value("retry_after", json());
        if (after.is_number_integer()) return after.get<long long>();
    }
    return r.retry_after().value_or(-1);
}

// One request, and after a 429 one more once its wait has passed.
HttpResponse with_flood_retry(const std::function<HttpResponse()>& request) {
    HttpResponse r = request();
    const long long wait = flood_wait_seconds(r);
    if (wait < 0 || wait > kLongestFloodWait) return r;
    if (!interruptible_sleep(std::chrono::seconds(wait))) return r;
    return request();
}

void send(const std::string& text, const std::string& chat_id, const std::string& token) {
    HttpClient client;
    const std::string base = installation()->telegram_base_url + "/bot" + token + "/";
    check_answer(with_flood_retry([&] { return client.get(base + "getMe"); }), "getMe");
    check_answer(with_flood_retry([&] {
                     return client.post_form(base + "sendMessage", {{"chat_id", chat_id}, {"text", text}});
                 }),
                 "sendMessage");
}

}  // namespace

void check_telegram_answer(long status, const std::string& answer, const char* method) {
    const json body = json::parse(answer, nullptr, false);
    // Only a true boolean counts: {"ok":1} is no success, and no reason to throw anything
    // but the failure text below.
    const bool ok = body.is_object() && body.contains("ok") && body["ok"].is_boolean() && body["ok"].get<bool>();
    if (ok && status == 200) return;
    std::string text = std::string("Telegram ") + method + " failed (HTTP " + std::to_string(status) + ")";
    if (body.is_object() && body.contains("description") && body["description"].is_string())
        text += ": " + body["description"].get<std::string>();
    throw std::runtime_error(text);
}

bool telegram(const std::string& text, const std::string& chat_id, const std::string& token) {
    if (!token.empty()) register_secret(token);
    try {
        send(text, chat_id, token);
        return true;
    } catch (const std::exception& e) {
        const std::string shown = redact(e.what());
        std::cout << shown << std::endl;
        print_console(shown);
    } catch (...) {
        std::cout << "Telegram message failed" << std::endl;
        print_console("Telegram message failed");
    }
    return false;
}
