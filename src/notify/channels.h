#pragma once
// The three delivery channels as one table, shared by the signal report, the pattern
// report and the outage alerts. A send never throws: it answers what became of the
// message, so that the caller decides whether the report is offered again.

#include <string>

#include "core/settings.h"

enum class Delivery {
    Delivered,  // the channel took the message
    Retry,      // a failure that may pass by itself (no connection, time-out, 5xx, 429): offer it again later
    Refused,    // a failure that needs the user (bad token, unknown chat): offering it again would not help
};

struct DeliveryOutcome {
    Delivery result = Delivery::Delivered;
    std::string problem;  // what went wrong, free of credentials; empty when delivered
    std::string advice;   // for a refusal: what the user can change

    static DeliveryOutcome delivered() { return {}; }
    static DeliveryOutcome retry(std::string problem) { return {Delivery::Retry, std::move(problem), {}}; }
    static DeliveryOutcome refused(std::string problem, std::string advice) {
        return {Delivery::Refused, std::move(problem), std::move(advice)};
    }
};

struct ChannelOps {
    int method;                // the delivery method of the settings it stands for
    const char* name;          // "telegram", "relay", "file"
    const char* console_head;  // the announcement on the console (after the star line)
    const char* stdout_head;   // the announcement on standard output (after the star line)
    bool snapshot;             // a pattern report saves the chart picture before sending
    DeliveryOutcome (*send)(const Settings& settings, const std::string& time_hms, const std::string& message);
};

// The channel of delivery method `method`; null for any other value.
const ChannelOps* channel_for_method(int method);

// Tells the console what became of a send, once per streak: the first failure of a
// streak (with its advice), and the first delivery after one. Repeats of a failure say
// nothing, so a channel that stays down costs one line, not one per pair and run.
void note_delivery(const ChannelOps& channel, const DeliveryOutcome& outcome);

// Forgets every streak (start of a test).
void reset_delivery_streaks();
