/*
 * Turns the result of each scan run into at most two accepted alerts per outage, one for the loss
 * of candles and one for their return. run_ended keeps the outage's state between runs and send
 * reports whether a message is settled. Only a Retry result leaves it to be offered again.
 */
#include "signals/outage.h"

#include <iostream>

#include "core/gui_bridge.h"
#include "core/jobs.h"
#include "notify/channels.h"

std::string local_hm(std::time_t t) {
    return local_time_text("%H:%M", t);
}

bool OutageWatch::send(const std::string& message, const Settings& settings) {
    std::cout << "*********************\n" << message << std::endl;
    print_console("*********************\n" + message);
    const ChannelOps* channel = channel_for_method(settings.method);
    // Without a channel the console output is all there is, so the message counts as sent.
    if (!channel) return true;
    // One alert is one report for the recipients, however often it is offered.
    const std::string key = "outage " + std::to_string(since_) + (back_pending_ ? " back" : " down");
    const DeliveryOutcome outcome = channel->send(settings, Outgoing{message, local_time_hms(), std::nullopt, key});
    note_delivery(*channel, outcome);
    return outcome.result != Delivery::Retry;
}

void OutageWatch::run_ended(bool got_candles, const std::string& host, const std::string& failure, std::time_t now,
                            int outage_minutes, const Settings& settings) {
    if (got_candles) {
        // back_at_ is set once, so a repeated offer still names the first good run; an outage
        // never told ends silently.
        if (told_ && !back_pending_) {
            back_pending_ = true;
            back_at_ = now;
        }
        if (back_pending_) {
            // Whole minutes, rounded down: 2570 seconds give 42.
            const long minutes = static_cast<long>((back_at_ - since_) / 60);
            const std::string message = "Vidadiz Crypto Bot: candles from " + host_ + " are back at " +
                                        local_hm(back_at_) + " after " + std::to_string(minutes) + " minutes";
            if (!send(message, settings)) return;
        }
        reset();
        return;
    }
    if (since_ == 0 || back_pending_) {
        // A new outage; one whose "back" message never went out ends here unsaid.
        reset();
        since_ = now;
    }
    ++runs_failed_;
    host_ = host;
    if (!failure.empty()) failure_ = failure;
    if (failure_.empty()) failure_ = "every candle request of the run failed";
    // With 15 minutes and a first failure at 12:00:00, the first run from 12:15:00 on alerts.
    if (told_ || outage_minutes <= 0 || now - since_ < static_cast<std::time_t>(outage_minutes) * 60) return;
    const std::string message = "Vidadiz Crypto Bot: no candles from " + host_ + " since " + local_hm(since_) + " (" +
                                std::to_string(runs_failed_) + " runs failed): " + failure_;
    // On Retry told_ stays false, so the next failed run tries again with a higher count.
    told_ = send(message, settings);
}

OutageWatch& outage_watch() {
    static OutageWatch watch;
    return watch;
}
