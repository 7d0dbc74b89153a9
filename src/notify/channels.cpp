/*
 * Maps a delivery method to a table row whose function sends the message, and turns the outcome
 * into console lines or the text of the form's test. An outcome passed to note_delivery moves a
 * streak on, and a line is written only where a streak of failures begins or ends. The streaks sit
 * in one map under a mutex, shared by all threads, and last until reset_delivery_streaks clears
 * them. The test send uses the same table but leaves the streaks alone.
 */
#include "notify/channels.h"

#include <iostream>
#include <map>
#include <mutex>

#include "core/gui_bridge.h"
#include "core/installation.h"
#include "core/jobs.h"
#include "notify/relay.h"
#include "notify/report_file.h"
#include "notify/telegram.h"

namespace {

DeliveryOutcome send_telegram(const Settings& s, const Outgoing& out) {
    // The picture is passed as a pointer into `out`, null when there is none, so it is good only
    // while `out` lives.
    return telegram(out.message, s.signal_chane, s.signal_token, out.picture ? &*out.picture : nullptr, out.key);
}

DeliveryOutcome send_relay(const Settings& s, const Outgoing& out) {
    return send_notification(out.message, s.connect_id, s.service_code);
}

// append_report throws when the entry cannot be written; it becomes an outcome here because a send
// must not throw, and a retry so that the report is offered again.
DeliveryOutcome send_file(const Settings&, const Outgoing& out) {
    try {
        append_report(out.time_hms, out.message);
        return DeliveryOutcome::delivered();
    } catch (const std::exception& e) {
        return DeliveryOutcome::retry(std::string("Report.txt could not be written: ") + e.what());
    }
}

// The two flags are `snapshot`, then `pictures`: the relay has the first without the second, so a
// pattern report saves its chart picture although the relay sends text alone.
const ChannelOps kChannels[] = {
    {kMethodTelegram, "telegram", "Sending to telegram bot.... Please wait ...",
     "Sending telegram message.... Please wait ...", true, true, send_telegram},
    {kMethodRelay, "relay", "Sending to Ruduvud Iru.... Please wait ...",
     "Sending Lumora Notification.... Please wait ...", true, false, send_relay},
    {kMethodFile, "file", "Recording on Report.txt ...", "Recording on Report.txt ...", false, false, send_file},
};

const char* channel_title(const ChannelOps& c) {
    switch (c.method) {
        case kMethodTelegram:
            return "Telegram";
        case kMethodRelay:
            return "The notification relay";
        default:
            return "The report file";
    }
}

std::mutex g_streak_mutex;
// The key is the method number, followed by a space and the recipient when several are tracked one
// by one.
std::map<std::string, bool> g_failing;  // per method (and recipient): inside a streak of failures

// Moves the streak of `who` on; answers whether it was failing before.
bool streak_was_failing(const std::string& who, bool failing_now) {
    std::lock_guard lock(g_streak_mutex);
    // A key seen for the first time is inserted as not failing, so a first delivery says nothing
    // and a first failure is reported. Reading and writing under one lock lets just one of two
    // threads failing together see the start of the streak.
    bool& failing = g_failing[who];
    const bool was = failing;
    failing = failing_now;
    return was;
}

void say(const std::string& line) {
    std::cout << line << std::endl;
    print_console(line);
}

}  // namespace

const ChannelOps* channel_for_method(int method) {
    for (const auto& c : kChannels)
        if (c.method == method) return &c;
    return nullptr;
}

size_t DeliveryOutcome::delivered_count() const {
    // With no recipients listed, the channel itself counts as the one recipient.
    if (recipients.empty()) return result == Delivery::Delivered ? 1 : 0;
    size_t n = 0;
    for (const auto& r : recipients) n += r.result == Delivery::Delivered ? 1 : 0;
    return n;
}

bool wants_picture(const ChannelOps& channel) {
    return channel.pictures && installation()->telegram_chart_image;
}

void note_delivery(const ChannelOps& channel, const DeliveryOutcome& outcome) {
    const std::string method = std::to_string(channel.method);
    // A single listed recipient is handled below as the channel itself: its streak is kept under
    // the method alone and its line names nobody.
    if (outcome.recipients.size() > 1) {
        for (const RecipientOutcome& r : outcome.recipients) {
            // The streak moves on before any early exit, so silent outcomes are recorded too.
            // Retry, Retry, Delivered gives a failure line, nothing, then "delivers again".
            const bool was_failing = streak_was_failing(method + " " + r.recipient, r.result != Delivery::Delivered);
            if (r.result == Delivery::Delivered) {
                if (was_failing)
                    say(std::string("*********************\n") + channel_title(channel) + " delivers again to " +
                        r.recipient + ".");
                continue;
            }
            if (was_failing) continue;
            say("*********************\n" + r.problem +
                (r.result == Delivery::Retry ? "\nThe report is offered again to " + r.recipient +
                                                   " at the next scan run; this is said once until it delivers there "
                                                   "again."
                                             : "\n" + r.advice));
        }
        return;
    }
    const bool was_failing = streak_was_failing(method, outcome.result != Delivery::Delivered);
    if (outcome.result == Delivery::Delivered) {
        if (was_failing) say(std::string("*********************\n") + channel_title(channel) + " delivers again.");
        return;
    }
    if (was_failing) return;
    std::string line = "*********************\n" + outcome.problem;
    if (outcome.result == Delivery::Retry)
        line +=
            "\nThe report is offered again at the next scan run; this is said once until the channel "
            "delivers again.";
    else
        line += "\n" + outcome.advice;
    say(line);
}

DeliveryOutcome send_test_message(const Settings& settings) {
    const ChannelOps* channel = channel_for_method(settings.method);
    if (!channel) return DeliveryOutcome::refused("No delivery channel is chosen.", "Choose one on the form.");
    // The test carries no picture and no key, so repeating it reaches every recipient again.
    return channel->send(settings, Outgoing{kTestMessage, local_time_hms(), std::nullopt, {}});
}

std::string test_outcome_text(const DeliveryOutcome& outcome) {
    std::string text = "Delivered to " + std::to_string(outcome.delivered_count()) + " of " +
                       std::to_string(outcome.recipient_count()) + " recipients";
    // Adds nothing for a delivery. One delivery and one retry give "Delivered to 1 of 2
    // recipients", a blank line, the problem and the hint to try again.
    const auto add = [&text](Delivery result, const std::string& problem, const std::string& advice) {
        if (result == Delivery::Delivered) return;
        text += "\n\n" + problem;
        if (result == Delivery::Refused && !advice.empty()) text += "\n" + advice;
        if (result == Delivery::Retry) text += "\nThis may pass by itself: try again in a while.";
    };
    if (outcome.recipients.empty())
        add(outcome.result, outcome.problem, outcome.advice);
    else
        for (const RecipientOutcome& r : outcome.recipients) add(r.result, r.problem, r.advice);
    return text;
}

void settle_report(const std::string& key) {
    forget_delivered_recipients(key);
}

void reset_delivery_streaks() {
    {
        // The lock ends with this block, so it is not held while the delivered recipients are
        // forgotten.
        std::lock_guard lock(g_streak_mutex);
        g_failing.clear();
    }
    forget_delivered_recipients();
}
