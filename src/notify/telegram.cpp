/*
 * Delivers one text, optionally with a PNG, to a list of Telegram chats, and lists the chats found
 * in the bot's recent updates. A send parses the list, checks the token with getMe, then works
 * chat by chat through one or two parts; failure_of turns a failed answer into retry or refusal,
 * and combined folds the chats' results into one. Two pieces of process-wide state, both behind
 * mutexes, outlive a call: a ledger of parts already taken per report key, and a flag limiting the
 * log lines about refused pictures. Flood control goes through the shared rate limiter, checked
 * before the getMe request and again before each part.
 */
#include "notify/telegram.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>

#include "core/chart_picture.h"
#include "core/installation.h"
#include "market/http_client.h"
#include "market/rate_limits.h"

namespace {

using nlohmann::json;

// Flood control without a usable retry_after still holds Telegram this long.
constexpr long long kDefaultFloodSeconds = 30;
// Reports whose chats are remembered at once; an older one (a report that was never
// offered again, its signal gone) is forgotten first.
constexpr size_t kRememberedReports = 256;

// The seconds a 429 asks for: parameters.retry_after, else the Retry-After header.
long long flood_wait_seconds(const HttpResponse& r) {
    // With exceptions switched off, a body that is no JSON gives a discarded value, for which
    // is_object() is false, so the header or the default decides. The contains() checks must come
    // first: operator[] on a const json needs an existing key.
    const json body = json::parse(r.body, nullptr, false);
    if (body.is_object() && body.contains("parameters") && body["parameters"].is_object()) {
        const json& after = body["parameters"].value("retry_after", json());
        // A negative or non-integer retry_after is passed over rather than clamped, so
        // {"retry_after":-5} falls through to the header.
        if (after.is_number_integer() && after.get<long long>() >= 0) return after.get<long long>();
    }
    return r.retry_after().value_or(kDefaultFloodSeconds);
}

// Gives an empty string for a body without a textual description; about_the_chat then answers
// false and the failure is treated as one of the message, not of the chat.
std::string description_of(const HttpResponse& r) {
    const json body = json::parse(r.body, nullptr, false);
    if (body.is_object() && body.contains("description") && body["description"].is_string())
        return body["description"].get<std::string>();
    return {};
}

// Searches case-sensitively for a substring, which is how a 400 such as "Bad Request: chat not
// found" is told apart from a 400 about the content.
bool about_the_chat(const std::string& description) {
    for (const char* word : {"chat", "thread", "topic"})
        if (description.find(word) != std::string::npos) return true;
    return false;
}

// What an answer of `method` means for the message: nothing when it is a success.
std::optional<DeliveryOutcome> failure_of(const std::string& host, const HttpResponse& r, const char* method) {
    std::string problem;
    try {
        // The success test is left to check_telegram_answer, so both entry points judge an answer
        // by the same rule; its exception text becomes the problem after redact.
        check_telegram_answer(r.status, r.body, method);
        return std::nullopt;
    } catch (const std::exception& e) {
        problem = redact(e.what());
    }
    if (r.status == 429) {
        // Held as the candle hosts' pauses are: one line now, no request until it has passed.
        HttpResponse held = r;
        // The wait may stand in the JSON body alone, so it is written as a header into a copy
        // before the limiter sees the answer. The caller's response stays as it was, since send_to
        // still inspects it.
        held.headers.emplace_back("retry-after", std::to_string(flood_wait_seconds(r)));
        say(rate_limits().on_answer(host, held, limit_now()));
        return DeliveryOutcome::retry(problem);
    }
    // A status below 400 reaches this line when the body did not confirm success, for example a
    // 200 with an HTML page. That says nothing against the message, so it is offered again like a
    // 5xx.
    if (r.status >= 500 || r.status < 400) return DeliveryOutcome::retry(problem);
    if (r.status == 401 || r.status == 404)
        return DeliveryOutcome::refused(problem, "Telegram refuses the bot token: check \"Bot Token\" in the settings");
    if (r.status == 403)
        return DeliveryOutcome::refused(problem,
                                        "Telegram does not let the bot write to that chat (the bot is not in the "
                                        "group or channel, or was blocked): add the bot to the chat");
    // The status codes with one meaning are handled above; what is left, chiefly 400, needs the
    // description to tell a bad chat id from a bad message.
    if (about_the_chat(description_of(r)))
        return DeliveryOutcome::refused(problem,
                                        "Telegram does not know that chat: check \"Channel Chat ID\" in the settings");
    return DeliveryOutcome::refused(problem, "Telegram refuses the message; it is not offered again");
}

// A refusal of the picture itself (too large, a type or size Telegram does not take),
// not of the chat or the bot: the text can still go.
bool picture_refused(const HttpResponse& r) {
    // Expects an answer that already counts as a failure. A 413 is about size whatever its
    // description says, while a 400 counts against the picture only when it does not speak of the
    // chat.
    return r.status == 413 || (r.status == 400 && !about_the_chat(description_of(r)));
}

// Which chats (and parts) took which report, while its fate is open.
class RecipientLedger {
public:
    bool took(const std::string& key, const std::string& unit) {
        std::lock_guard lock(m_);
        for (const auto& [k, units] : reports_)
            if (k == key) return units.count(unit) > 0;
        return false;
    }
    // Adds the unit to the report's set, or opens a new entry at the back. A later mark does not
    // move an existing entry, so the age that decides what is dropped is that of the report's
    // first mark: the 257th report pushes out the one marked first.
    void mark(const std::string& key, const std::string& unit) {
        std::lock_guard lock(m_);
        for (auto& [k, units] : reports_)
            if (k == key) return void(units.insert(unit));
        reports_.push_back({key, {unit}});
        if (reports_.size() > kRememberedReports) reports_.pop_front();
    }
    void forget(const std::string& key) {
        std::lock_guard lock(m_);
        reports_.erase(std::remove_if(reports_.begin(), reports_.end(), [&](const auto& r) { return r.first == key; }),
                       reports_.end());
    }
    void clear() {
        std::lock_guard lock(m_);
        reports_.clear();
    }

private:
    std::mutex m_;
    // Pairs of report key and units taken, oldest report in front; m_ guards it. Lookups are
    // linear, which the cap on remembered reports keeps short.
    std::deque<std::pair<std::string, std::set<std::string>>> reports_;
};

// A function-local static is built on first use, and the language makes that construction
// thread-safe.
RecipientLedger& ledger() {
    static RecipientLedger l;
    return l;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    // The last search cannot fail, because a non-blank character was found above. For " 7 " both
    // searches give 1, so the length is 1 - 1 + 1 = 1.
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// A sign is rejected along with an empty text, so "-7" is no whole number. Eighteen digits stay
// below the limit of a 64-bit signed integer.
bool whole_number(const std::string& s) {
    return !s.empty() && s.size() <= 18 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// multipart/form-data with the text fields first and the PNG as the file part "photo".
struct Multipart {
    std::string body, content_type;
};
Multipart photo_form(const HttpParams& fields, const std::string& png) {
    std::string boundary = "----VidadizChartBoundary7MA4YWxkTrZu0gW";
    // A boundary that occurs inside a field value or the PNG bytes would end that part early, so
    // both are searched.
    const auto inside = [&](const std::string& b) {
        if (png.find(b) != std::string::npos) return true;
        for (const auto& [k, v] : fields)
            if (v.find(b) != std::string::npos) return true;
        return false;
    };
    // Each round lengthens the candidate, first by "0", then by "1" and so on, until it occurs
    // nowhere. The loop ends because a candidate longer than the data cannot be found in it.
    for (int n = 0; inside(boundary); ++n) boundary += std::to_string(n);
    std::string body;
    for (const auto& [k, v] : fields)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
    body += "--" + boundary +
            "\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"chart.png\"\r\nContent-Type: "
            "image/png\r\n\r\n";
    body += png;
    // The line break before the closing boundary belongs to the delimiter, not to the picture. The
    // two dashes after it mark the end of the form.
    body += "\r\n--" + boundary + "--\r\n";
    return {std::move(body), "multipart/form-data; boundary=" + boundary};
}

// One message of a send, for one chat: the photo with its caption, or a text.
struct Part {
    const char* unit;  // "photo" or "text": what the ledger remembers
    std::string text;  // the caption or the message
};

// The parts a chat gets: the text alone, the photo with the text as its caption, or the
// photo with the first line and then the whole text.
std::vector<Part> parts_of(const std::string& text, bool with_photo) {
    if (!with_photo) return {{"text", text}};
    // The length is taken in UTF-16 units, not bytes, because the limit is defined so: an emoji
    // outside the basic plane counts as two units though it takes four bytes in UTF-8.
    if (utf16_length(text) <= kCaptionLimit) return {{"photo", text}};
    // With a text of 1500 units whose first line has 40, the caption gets those 40 and the message
    // all 1500. Without a line break, find gives npos and the caption is the start of the text,
    // cut at the limit.
    return {{"photo", utf16_prefix(text.substr(0, text.find('\n')), kCaptionLimit)}, {"text", text}};
}

bool g_picture_refusal_told = false;  // one line per streak of refused pictures
std::mutex g_picture_mutex;

// An accepted picture resets the flag, so the next refusal is reported again; refusals in between
// stay quiet. The streak is shared by all chats and reports, not kept per chat.
void note_picture(bool refused, const std::string& problem) {
    std::lock_guard lock(g_picture_mutex);
    if (!refused) {
        g_picture_refusal_told = false;
        return;
    }
    if (g_picture_refusal_told) return;
    g_picture_refusal_told = true;
    say("*********************\n" + problem + "\nTelegram refused the chart picture; the report went as text.");
}

// Sends the parts to one chat; `base` ends in "/bot<token>/".
RecipientOutcome send_to(HttpClient& client, const std::string& base, const std::string& host,
                         const TelegramRecipient& to, const std::string& text, const std::string* photo,
                         const std::string& key) {
    // Starts as Delivered and is changed on failure alone, so a chat whose parts were all taken by
    // an earlier offer comes out as delivered without a request.
    RecipientOutcome out{to.name, Delivery::Delivered, {}, {}};
    if (!to.error.empty()) {
        out.result = Delivery::Refused;
        // This opening, quote included, is what combined looks for to avoid naming the chat twice.
        out.problem = "Telegram chat \"" + to.name + "\": " + to.error;
        out.advice =
            "Check \"Channel Chat ID\" in the settings: chat ids separated by commas, CHAT:TOPIC for a "
            "forum topic";
        return out;
    }
    std::vector<Part> parts = parts_of(text, photo != nullptr);
    // Runs by index and reads the size anew because the loop body may append a text part.
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part& part = parts[i];
        // The unit joins chat name and part, as in "-100123:7 photo", so a chat that took the
        // photo but not the text gets just the text on the next offer.
        if (!key.empty() && ledger().took(key, to.name + " " + part.unit)) continue;
        // Asked again before each part, since a 429 for an earlier part or chat may have started a
        // pause after the check in telegram. The remaining chats then end as Retry without a
        // request.
        if (rate_limits().paused_until(host) > limit_now().steady) {
            out.result = Delivery::Retry;
            out.problem = "Telegram is holding requests after flood control";
            return out;
        }
        HttpParams fields{{"chat_id", to.chat_id}};
        if (!to.topic.empty()) fields.emplace_back("message_thread_id", to.topic);
        const bool is_photo = std::string(part.unit) == "photo";
        HttpResponse answer;
        if (is_photo) {
            // The caption must be among the fields before photo_form runs, because the form is
            // written from them in one go.
            fields.emplace_back("caption", part.text);
            const Multipart form = photo_form(fields, *photo);
            answer = client.post_body(base + "sendPhoto", form.body, form.content_type);
        } else {
            fields.emplace_back("text", part.text);
            answer = client.post_form(base + "sendMessage", fields);
        }
        auto failed = failure_of(host, answer, is_photo ? "sendPhoto" : "sendMessage");
        // Comes before the general failure handling so that a refused picture does not end the
        // chat. The photo is not marked as taken, and an appended text is still checked against
        // the ledger under its own unit. The push_back may move the vector and leave `part`
        // dangling, so the round must end right after it.
        if (is_photo && failed && failed->result == Delivery::Refused && picture_refused(answer)) {
            note_picture(true, failed->problem);
            // The text goes alone, whole, unless it follows anyway.
            if (parts.size() == 1) parts.push_back({"text", text});
            continue;
        }
        // A failed part ends this chat, which keeps the text from arriving ahead of its photo.
        // Parts marked earlier stay in the ledger for the next offer.
        if (failed) {
            out.result = failed->result;
            out.problem = std::move(failed->problem);
            out.advice = std::move(failed->advice);
            return out;
        }
        if (is_photo) note_picture(false, {});
        // Marked at once after success, before the next part can fail or throw; otherwise a
        // repeated offer would send this part twice.
        if (!key.empty()) ledger().mark(key, to.name + " " + part.unit);
    }
    return out;
}

// The report's outcome from its chats'.
DeliveryOutcome combined(std::vector<RecipientOutcome> each) {
    DeliveryOutcome out;
    // A single chat's outcome is passed on unchanged, without the chat name that several chats
    // need.
    if (each.size() == 1) {
        out.result = each[0].result;
        out.problem = each[0].problem;
        out.advice = each[0].advice;
        out.recipients = std::move(each);
        return out;
    }
    bool retry = false, delivered = false;
    for (RecipientOutcome& r : each) {
        retry = retry || r.result == Delivery::Retry;
        delivered = delivered || r.result == Delivery::Delivered;
        if (r.result == Delivery::Delivered) continue;
        // With several chats, each failure names its chat.
        if (r.problem.rfind("Telegram chat \"", 0) != 0) r.problem = "Telegram chat " + r.recipient + ": " + r.problem;
        out.problem += (out.problem.empty() ? "" : "\n") + r.problem;
        // Two chats failing for the same reason give their advice once, while their problems are
        // listed separately.
        if (!r.advice.empty() && out.advice.find(r.advice) == std::string::npos)
            out.advice += (out.advice.empty() ? "" : "\n") + r.advice;
    }
    // Retry outranks the rest because a chat is still waiting, and the ledger keeps the served
    // ones from a second copy. Without a retry, one success is enough: delivered plus refused
    // gives Delivered, with the refusal still readable in the problem.
    out.result = retry ? Delivery::Retry : delivered ? Delivery::Delivered : Delivery::Refused;
    out.recipients = std::move(each);
    return out;
}

// Turns an answer of getUpdates into the plain words of the form's box.
[[noreturn]] void refuse_updates(const HttpResponse& r) {
    const std::string description = redact(description_of(r));
    if (r.status == 401 || r.status == 404)
        throw std::runtime_error("Telegram refuses the bot token (" + description +
                                 "): check \"Bot Token\" on the form.");
    if (r.status == 409)
        throw std::runtime_error("Telegram does not hand out the bot's messages (" + description +
                                 "): a webhook is set for this bot, or another program reads its messages.");
    if (r.status == 429) throw std::runtime_error("Telegram asks to wait a while (" + description + "); try again.");
    // Also reached with HTTP 200 when the body did not confirm success, so the status is named and
    // the description added if there is one.
    throw std::runtime_error("Telegram getUpdates failed (HTTP " + std::to_string(r.status) + ")" +
                             (description.empty() ? "" : ": " + description));
}

std::string text_of(const json& j, const char* key) {
    return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

// Integers become decimal text and strings pass unchanged; other types give an empty string, which
// makes chats_of_updates skip the chat when it is the chat's own id.
std::string id_text(const json& id) {
    if (id.is_number_integer()) return std::to_string(id.get<long long>());
    return id.is_string() ? id.get<std::string>() : std::string();
}

}  // namespace

std::vector<TelegramRecipient> telegram_recipients(const std::string& chat_ids) {
    std::vector<TelegramRecipient> out;
    size_t from = 0;
    // The comparison includes the end: after a trailing comma `from` equals the size, and substr
    // there gives an empty entry instead of throwing. Without a further comma, `from` becomes size
    // + 1 and the loop stops.
    while (from <= chat_ids.size()) {
        const size_t comma = std::min(chat_ids.find(',', from), chat_ids.size());
        const std::string entry = trim(chat_ids.substr(from, comma - from));
        from = comma + 1;
        if (entry.empty()) continue;
        TelegramRecipient r;
        const size_t colon = entry.find(':');
        r.chat_id = trim(entry.substr(0, colon));
        if (colon != std::string::npos) {
            r.topic = trim(entry.substr(colon + 1));
            if (!whole_number(r.topic))
                r.error = "the topic after the colon must be a whole number (CHAT:TOPIC)";
            else if (r.chat_id.empty())
                r.error = "a chat id must stand before the colon (CHAT:TOPIC)";
        }
        // The colon is kept even when no topic follows, so the faulty entry "5:" is named as typed
        // and is not dropped as a repeat of "5".
        r.name = r.topic.empty() && colon == std::string::npos ? r.chat_id : r.chat_id + ":" + r.topic;
        // Names are compared after trimming, so "-100123 : 7" and "-100123:7" are one chat and get
        // one message.
        const bool seen = std::any_of(out.begin(), out.end(), [&](const auto& o) { return o.name == r.name; });
        if (!seen) out.push_back(std::move(r));
    }
    if (out.empty()) out.push_back({});
    return out;
}

void forget_delivered_recipients(const std::string& key) {
    ledger().forget(key);
}

void forget_delivered_recipients() {
    ledger().clear();
}

void check_telegram_answer(long status, const std::string& answer, const char* method) {
    const json body = json::parse(answer, nullptr, false);
    // Only a true boolean counts: {"ok":1} is no success, and no reason to throw anything
    // but the failure text below.
    const bool ok = body.is_object() && body.contains("ok") && body["ok"].is_boolean() && body["ok"].get<bool>();
    // Both must hold: a 200 without a true "ok" is a failure, and so is a true "ok" under another
    // status.
    if (ok && status == 200) return;
    std::string text = std::string("Telegram ") + method + " failed (HTTP " + std::to_string(status) + ")";
    if (body.is_object() && body.contains("description") && body["description"].is_string())
        text += ": " + body["description"].get<std::string>();
    throw std::runtime_error(text);
}

DeliveryOutcome telegram(const std::string& text, const std::string& chat_ids, const std::string& token,
                         const std::string* photo, const std::string& report_key) {
    // Comes before the first request because the token is part of the URL, and an error text from
    // the client goes through redact.
    if (!token.empty()) register_secret(token);
    const std::string base = installation()->telegram_base_url + "/bot" + token + "/";
    const std::string host = host_of(base);
    if (rate_limits().paused_until(host) > limit_now().steady)
        return DeliveryOutcome::retry("Telegram is holding requests after flood control");
    const std::vector<TelegramRecipient> recipients = telegram_recipients(chat_ids);
    std::vector<RecipientOutcome> each;
    try {
        HttpClient client;
        // One getMe serves the whole list. If it fails, no chat is tried and the outcome carries
        // no recipients; on a retry the ledger still holds what was taken earlier.
        if (auto failed = failure_of(host, client.get(base + "getMe"), "getMe")) return *failed;
        for (const TelegramRecipient& to : recipients) {
            // The inner try keeps a dropped connection to one chat from costing the others their
            // message; the outer one covers creating the client and getMe.
            try {
                each.push_back(send_to(client, base, host, to, text, photo, report_key));
            } catch (const std::exception& e) {
                each.push_back({to.name, Delivery::Retry, "Telegram could not be reached: " + redact(e.what()), {}});
            }
        }
    } catch (const std::exception& e) {
        return DeliveryOutcome::retry("Telegram could not be reached: " + redact(e.what()));
    }
    DeliveryOutcome out = combined(std::move(each));
    // Once the report's fate is final, nothing about it needs remembering.
    if (!report_key.empty() && out.result != Delivery::Retry) ledger().forget(report_key);
    return out;
}

std::vector<TelegramChat> chats_of_updates(const std::string& body) {
    const json answer = json::parse(body, nullptr, false);
    if (!answer.is_object() || !answer.contains("result") || !answer["result"].is_array())
        throw std::runtime_error("Telegram's answer to getUpdates holds no updates.");
    std::vector<TelegramChat> out;
    const json& updates = answer["result"];
    // getUpdates lists the oldest update first, so walking backwards puts the chat heard from last
    // at the top.
    for (auto u = updates.rbegin(); u != updates.rend(); ++u) {
        if (!u->is_object()) continue;
        for (const char* kind : {"message", "edited_message", "channel_post", "edited_channel_post", "my_chat_member",
                                 "chat_member", "chat_join_request"}) {
            if (!u->contains(kind) || !(*u)[kind].is_object()) continue;
            const json& m = (*u)[kind];
            if (!m.contains("chat") || !m["chat"].is_object()) continue;
            const json& chat = m["chat"];
            TelegramChat c;
            c.id = chat.contains("id") ? id_text(chat["id"]) : std::string();
            if (c.id.empty()) continue;
            // The flag must be a true boolean, because message_thread_id also appears on replies
            // in groups without forum topics, where it names no topic to write to.
            const bool topic = m.contains("is_topic_message") && m["is_topic_message"].is_boolean() &&
                               m["is_topic_message"].get<bool>() && m.contains("message_thread_id");
            // Builds the form telegram_recipients reads: chat -100123 with thread 7 becomes
            // "-100123:7".
            if (topic) c.id += ":" + id_text(m["message_thread_id"]);
            c.type = text_of(chat, "type");
            c.title = text_of(chat, "title");
            // Private chats carry no title, so the name parts are joined, with a space only when
            // both exist; the username is the last resort.
            if (c.title.empty()) {
                c.title = text_of(chat, "first_name");
                const std::string last = text_of(chat, "last_name");
                if (!last.empty()) c.title += (c.title.empty() ? "" : " ") + last;
            }
            if (c.title.empty() && !text_of(chat, "username").empty()) c.title = "@" + text_of(chat, "username");
            // The first sighting is the newest because of the backward walk, so its title stays
            // and older ones are dropped.
            if (std::none_of(out.begin(), out.end(), [&](const TelegramChat& o) { return o.id == c.id; }))
                out.push_back(std::move(c));
        }
    }
    return out;
}

std::vector<TelegramChat> telegram_recent_chats(const std::string& token) {
    if (token.empty()) throw std::runtime_error("No bot token: enter the bot's token in \"Bot Token\".");
    register_secret(token);
    const std::string base = installation()->telegram_base_url + "/bot" + token + "/";
    HttpResponse r;
    try {
        HttpClient client;
        // A timeout of 0 answers at once instead of waiting for new messages. No offset is sent,
        // so the updates are not confirmed and a second call can list them again.
        r = client.get(base + "getUpdates", {{"limit", "100"}, {"timeout", "0"}});
    } catch (const std::exception& e) {
        throw std::runtime_error("Telegram could not be reached: " + redact(e.what()));
    }
    try {
        // The exception serves as a signal here: its text is dropped, and refuse_updates throws
        // one worded for the form. As that function does not return, chats_of_updates sees
        // confirmed answers only.
        check_telegram_answer(r.status, r.body, "getUpdates");
    } catch (const std::exception&) {
        refuse_updates(r);
    }
    return chats_of_updates(r.body);
}
