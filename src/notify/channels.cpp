#include "notify/channels.h"

#include <iostream>
#include <map>
#include <mutex>

#include "core/gui_bridge.h"
#include "notify/relay.h"
#include "notify/report_file.h"
#include "notify/telegram.h"

namespace {

DeliveryOutcome send_telegram(const Settings& s, const std::string&, const std::string& message) {
    return telegram(message, s.signal_chane, s.signal_token);
}

DeliveryOutcome send_relay(const Settings& s, const std::string&, const std::string& message) {
    return send_notification(message, s.connect_id, s.service_code);
}

DeliveryOutcome send_file(const Settings&, const std::string& time_hms, const std::string& message) {
    try {
        append_report(time_hms, message);
        return DeliveryOutcome::delivered();
    } catch (const std::exception& e) {
        return DeliveryOutcome::retry(std::string("Report.txt could not be written: ") + e.what());
    }
}

const ChannelOps kChannels[] = {
    {kMethodTelegram, "telegram", "Sending to telegram bot.... Please wait ...",
     "Sending telegram message.... Please wait ...", true, send_telegram},
    {kMethodRelay, "relay", "Sending to Ruduvud Iru.... Please wait ...",
     "Sending Lumora Notification.... Please wait ...", true, send_relay},
    {kMethodFile, "file", "Recording on Report.txt ...", "Recording on Report.txt ...", false, send_file},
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
std::map<int, bool> g_failing;  // per method: inside a streak of failures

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

void note_delivery(const ChannelOps& channel, const DeliveryOutcome& outcome) {
    bool was_failing = false;
    {
        std::lock_guard lock(g_streak_mutex);
        bool& failing = g_failing[channel.method];
        was_failing = failing;
        failing = outcome.result != Delivery::Delivered;
    }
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

void reset_delivery_streaks() {
    std::lock_guard lock(g_streak_mutex);
    g_failing.clear();
}
