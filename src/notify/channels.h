#pragma once
// The three delivery channels as one table, shared by the signal report, the pattern
// report and the outage alerts. A send never throws: it answers what became of the
// message, so that the caller decides whether the report is offered again.

#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"

enum class Delivery {
    Delivered,  // the channel took the message
    Retry,      // a failure that may pass by itself (no connection, time-out, 5xx, 429): offer it again later
    Refused,    // a failure that needs the user (bad token, unknown chat): offering it again would not help
};

// What became of one recipient of a channel that has several (Telegram's chat list).
struct RecipientOutcome {
    std::string recipient;  // as the settings name it ("-100123", "-100123:7")
    Delivery result = Delivery::Delivered;
    std::string problem, advice;
};

struct DeliveryOutcome {
    Delivery result = Delivery::Delivered;
    std::string problem;  // what went wrong, free of credentials; empty when delivered
    std::string advice;   // for a refusal: what the user can change
    // Every recipient, when the channel knows them one by one. With several, `result` is
    // the report's: Retry while any recipient may still take it, Delivered when at least
    // one took it and the others refused, Refused when all refused.
    std::vector<RecipientOutcome> recipients{};

    // Recipients that took the message (1 or 0 for a channel that names none).
    size_t delivered_count() const;
    size_t recipient_count() const { return recipients.empty() ? 1 : recipients.size(); }

    static DeliveryOutcome delivered() { return {}; }
    static DeliveryOutcome retry(std::string problem) { return {Delivery::Retry, std::move(problem), {}}; }
    static DeliveryOutcome refused(std::string problem, std::string advice) {
        return {Delivery::Refused, std::move(problem), std::move(advice)};
    }
};

// One message as it goes out.
struct Outgoing {
    std::string message;
    std::string time_hms;                // the local time of day it belongs to (the report file's entry)
    std::optional<std::string> picture;  // a PNG, for a channel that carries pictures
    // Names the report across its offers (the pair and its signal record, say): a
    // recipient that took it is not sent it again when the report is offered again after
    // another recipient's failure that may pass. Empty: every offer goes to everyone.
    std::string key;
};

struct ChannelOps {
    int method;                // the delivery method of the settings it stands for
    const char* name;          // "telegram", "relay", "file"
    const char* console_head;  // the announcement on the console (after the star line)
    const char* stdout_head;   // the announcement on standard output (after the star line)
    bool snapshot;             // a pattern report saves the chart picture before sending
    bool pictures;             // the channel can carry the report's picture (installation.ini decides)
    DeliveryOutcome (*send)(const Settings& settings, const Outgoing& out);
};

// The channel of delivery method `method`; null for any other value.
const ChannelOps* channel_for_method(int method);

// Whether reports through `channel` go with their picture ([telegram] chart_image).
bool wants_picture(const ChannelOps& channel);

// Tells the console what became of a send, once per streak: the first failure of a
// streak (with its advice), and the first delivery after one. Repeats of a failure say
// nothing, so a channel that stays down costs one line, not one per pair and run. With
// several recipients each has its own streak, and its lines name it.
void note_delivery(const ChannelOps& channel, const DeliveryOutcome& outcome);

// The text of the settings form's test.
inline constexpr const char* kTestMessage = "Vidadiz Crypto Bot: test message";
// Sends the test message through the channel of `settings` (a settings record the form
// has not saved yet); an unknown method is refused.
DeliveryOutcome send_test_message(const Settings& settings);
// What the test's box says: "Delivered to 2 of 2 recipients", then each failure in plain words.
std::string test_outcome_text(const DeliveryOutcome& outcome);

// The report `key` is settled for good (its record stored, delivered or no longer due):
// which recipients took it need not be remembered, and a later report with the same key
// is a new one that every recipient gets.
void settle_report(const std::string& key);

// Forgets every streak and which recipients took which report (start of a test).
void reset_delivery_streaks();
