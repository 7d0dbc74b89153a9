#include "notify/telegram.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "core/installation.h"
#include "market/http_client.h"
#include "market/rate_limits.h"

namespace {

using nlohmann::json;

// Flood control without a usable retry_after still holds Telegram this long.
constexpr long long kDefaultFloodSeconds = 30;

// The seconds a 429 asks for: parameters.retry_after, else the Retry-After header.
long long flood_wait_seconds(const HttpResponse& r) {
    const json body = json::parse(r.body, nullptr, false);
    if (body.is_object() && body.contains("parameters") && body["parameters"].is_object()) {
        const json& after = body["parameters"].value("retry_after", json());
        if (after.is_number_integer() && after.get<long long>() >= 0) return after.get<long long>();
    }
    return r.retry_after().value_or(kDefaultFloodSeconds);
}

std::string description_of(const HttpResponse& r) {
    const json body = json::parse(r.body, nullptr, false);
    if (body.is_object() && body.contains("description") && body["description"].is_string())
        return body["description"].get<std::string>();
    return {};
}

// What an answer of `method` means for the message: nothing when it is a success.
std::optional<DeliveryOutcome> failure_of(const std::string& host, const HttpResponse& r, const char* method) {
    std::string problem;
    try {
        check_telegram_answer(r.status, r.body, method);
        return std::nullopt;
    } catch (const std::exception& e) {
        problem = redact(e.what());
    }
    if (r.status == 429) {
        // Held as the candle hosts' pauses are: one line now, no request until it has passed.
        HttpResponse held = r;
        held.headers.emplace_back("retry-after", std::to_string(flood_wait_seconds(r)));
        say(rate_limits().on_answer(host, held, limit_now()));
        return DeliveryOutcome::retry(problem);
    }
    if (r.status >= 500 || r.status < 400) return DeliveryOutcome::retry(problem);
    if (r.status == 401 || r.status == 404)
        return DeliveryOutcome::refused(problem, "Telegram refuses the bot token: check \"Bot Token\" in the settings");
    if (r.status == 403)
        return DeliveryOutcome::refused(problem,
                                        "Telegram does not let the bot write to that chat (the bot is not in the "
                                        "group or channel, or was blocked): add the bot to the chat");
    if (description_of(r).find("chat") != std::string::npos)
        return DeliveryOutcome::refused(problem,
                                        "Telegram does not know that chat: check \"Channel Chat ID\" in the settings");
    return DeliveryOutcome::refused(problem, "Telegram refuses the message; it is not offered again");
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

DeliveryOutcome telegram(const std::string& text, const std::string& chat_id, const std::string& token) {
    if (!token.empty()) register_secret(token);
    const std::string base = installation()->telegram_base_url + "/bot" + token + "/";
    const std::string host = host_of(base);
    if (rate_limits().paused_until(host) > limit_now().steady)
        return DeliveryOutcome::retry("Telegram is holding requests after flood control");
    try {
        HttpClient client;
        if (auto failed = failure_of(host, client.get(base + "getMe"), "getMe")) return *failed;
        const HttpResponse sent = client.post_form(base + "sendMessage", {{"chat_id", chat_id}, {"text", text}});
        if (auto failed = failure_of(host, sent, "sendMessage")) return *failed;
        return DeliveryOutcome::delivered();
    } catch (const std::exception& e) {
        return DeliveryOutcome::retry("Telegram could not be reached: " + redact(e.what()));
    }
}
