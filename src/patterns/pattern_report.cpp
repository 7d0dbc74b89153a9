#include "patterns/pattern_report.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "core/clock.h"
#include "core/gui_bridge.h"
#include "core/jobs.h"
#include "core/settings.h"
#include "core/shared_state.h"
#include "core/stored_files.h"
#include "journal/signal_journal.h"
#include "market/time_frames.h"
#include "notify/channels.h"
#include "patterns/pattern_matcher.h"

namespace {

const std::string kStars = "*********************\n";

JournalEntry journal_entry(const Settings& settings, const std::string& time_hms, const std::string& pair,
                           const std::string& label, const std::string& pattern_name, double resemblance,
                           double close) {
    JournalEntry e;
    e.time_utc = static_cast<std::int64_t>(wall_time());
    e.local_time = time_hms;
    e.pair = pair;
    e.time_frame = label;
    e.mode = journal_mode(settings.chained);
    e.kind = "pattern";
    e.channel = journal_channel(channel_for_method(settings.method) ? settings.method : 0);
    if (!std::isnan(close)) e.close = close;
    e.pattern = pattern_name;
    e.resemblance = resemblance;
    return e;
}

bool snapshot_skipped(const std::string& why) {
    print_console(kStars + "Pattern snapshot skipped: " + why);
    return false;
}

}  // namespace

std::string compose_pattern_message(const std::string& pair, const std::string& time_frame_label,
                                    const std::string& pattern_name, int window, double resemblance) {
    return "Pattern report for " + pair + " on " + time_frame_label + " time frame:\n" + pattern_name + " on " +
           std::to_string(window) + " window\nResembles by " + std::to_string(round_half_even(100 * resemblance)) +
           " % .";
}

bool send_pattern_message(const std::string& pair, const std::string& pattern_name, int window, int candle_index,
                          double resemblityt, double close) {
    // The report-file entry carries the time the report was made, not the time it was written.
    const std::string time_hms = local_time_hms();
    const Settings settings = read_settings();
    const std::string label = time_frame(settings.time_frame).ta_interval;
    const std::string message = compose_pattern_message(pair, label, pattern_name, window, resemblityt);
    JournalEntry entry = journal_entry(settings, time_hms, pair, label, pattern_name, resemblityt, close);
    const ChannelOps* channel = channel_for_method(settings.method);
    if (!channel) {
        journal_signal(std::move(entry));
        return true;
    }
    if (channel->snapshot) snapshot(pattern_name, candle_index + window, candle_index);
    std::cout << kStars << channel->stdout_head << std::endl;
    std::cout << "Message is:  \n { " << message << " \n}" << std::endl;
    print_console(kStars + channel->console_head);
    print_console("Message is:  \n " + message);
    const DeliveryOutcome outcome = channel->send(settings, time_hms, message);
    note_delivery(*channel, outcome);
    if (outcome.result == Delivery::Retry) return false;
    entry.delivered = outcome.result == Delivery::Delivered;
    journal_signal(std::move(entry));
    return true;
}

std::vector<std::pair<int, double>> snapshot_points(const std::string& pattern_name,
                                                    const std::vector<double>& window) {
    if (window.empty()) return {};
    auto [maxima, minima] = point_maker(window, pattern_key_points(pattern_name));
    const auto [lo, hi] = std::minmax_element(window.begin(), window.end());
    if (pattern_name == "flag" || pattern_name == "flag2") {
        maxima = {*hi};
        minima.clear();
    } else if (pattern_name == "inv_flag" || pattern_name == "inv_flag2") {
        maxima.clear();
        minima = {*lo};
    }
    const int w = static_cast<int>(window.size());
    std::vector<std::pair<int, double>> points = {{0, window.front()}, {w - 1, window.back()}};
    for (int p = 0; p < w; ++p)
        for (const auto* keys : {&maxima, &minima})
            for (double k : *keys)
                if (k == window[p]) points.emplace_back(p, window[p]);
    std::sort(points.begin(), points.end());
    return points;
}

bool snapshot(const std::string& pattern_name, int starts, int ends) {
    const auto series = g_chart_series.get();
    const auto table = g_horizontal_table.get();
    const auto& closes = series->g_closes;
    const long n = static_cast<long>(closes.size());
    if (ends < 0 || starts <= ends || n < starts + 1)
        return snapshot_skipped("the chart has no closes for the window yet.");
    if (static_cast<long>(table->keys.size()) <= starts)
        return snapshot_skipped("the chart's time table is shorter than the window.");

    const std::vector<double> window(closes.begin() + (n - starts - 1), closes.begin() + (n - ends - 1));
    std::vector<SnapshotPoint> points;
    // Window position p is close n - starts - 1 + p, which the chart draws at entry starts - p.
    for (const auto& [p, close] : snapshot_points(pattern_name, window))
        points.push_back({static_cast<double>(table->keys[starts - p]), close});

    const auto bridge = gui_bridge();
    if (!bridge || !bridge->pattern_snapshot(points, kSnapshotFile))
        return snapshot_skipped(std::string("the chart could not be saved as ") + kSnapshotFile + ".");
    return true;
}
