/*
 * Sends one pattern match as a report and records it in the signal journal. send_pattern_message
 * reads the settings anew, builds text and journal entry, then looks up the channel. If that
 * channel takes snapshots, snapshot cuts the matched window out of the closes, marks the points
 * from snapshot_points and renders a picture. The channel's send then gets message and picture
 * together. The journal comes last, so an attempt that is to be repeated leaves no entry.
 */
#include "patterns/pattern_report.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "core/chart_picture.h"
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

// Fills everything but the delivery result, which send_pattern_message sets once the channel has
// answered. A method without a channel is journalled under channel 0, and a NaN close leaves
// e.close as it was constructed.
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

// Returning nullopt lets a caller print the reason and leave in one statement.
std::nullopt_t snapshot_skipped(const std::string& why) {
    print_console(kStars + "Pattern snapshot skipped: " + why);
    return std::nullopt;
}

// The pair's candles as the picture reads them; a series of closes alone is drawn as
// candles that open, rise and fall at their close.
std::shared_ptr<const ChartSeriesSet> picture_series(const std::string& pair, const CandleSeries& c) {
    auto set = std::make_shared<ChartSeriesSet>();
    set->pair = pair;
    set->g_closes = c.closes;
    // One list whose length differs from the series' makes all three fall back to the closes, so
    // real highs are never mixed with substituted lows.
    const bool whole = c.opens.size() == c.size() && c.highs.size() == c.size() && c.lows.size() == c.size();
    set->g_opens = whole ? c.opens : c.closes;
    set->g_highs = whole ? c.highs : c.closes;
    set->g_lows = whole ? c.lows : c.closes;
    set->g_load = true;
    return set;
}

}  // namespace

// Ties go to the even number: 0.625 is 62.5 and prints 62, while 0.875 is 87.5 and prints 88.
std::string compose_pattern_message(const std::string& pair, const std::string& time_frame_label,
                                    const std::string& pattern_name, int window, double resemblance) {
    return "Pattern report for " + pair + " on " + time_frame_label + " time frame:\n" + pattern_name + " on " +
           std::to_string(window) + " window\nResembles by " + std::to_string(round_half_even(100 * resemblance)) +
           " % .";
}

bool send_pattern_message(const std::string& pair, const std::string& pattern_name, int window, int candle_index,
                          double resemblityt, double close, std::shared_ptr<const CandleSeries> candles) {
    // The report-file entry carries the time the report was made, not the time it was written.
    const std::string time_hms = local_time_hms();
    const Settings settings = read_settings();
    const std::string label = time_frame(settings.time_frame).ta_interval;
    const std::string message = compose_pattern_message(pair, label, pattern_name, window, resemblityt);
    JournalEntry entry = journal_entry(settings, time_hms, pair, label, pattern_name, resemblityt, close);
    const ChannelOps* channel = channel_for_method(settings.method);
    // Without a channel there is nothing to retry: the report is journalled at once and counts as
    // final, so the caller gets true.
    if (!channel) {
        journal_signal(std::move(entry));
        return true;
    }
    std::optional<std::string> picture;
    // The channel's snapshot flag decides whether a picture is made; wants_picture decides
    // separately whether it travels with the message. The window reaches from candle_index +
    // window back to candle_index, both counted from the newest close.
    if (channel->snapshot) {
        picture = candles ? snapshot(pair, label, *candles, pattern_name, candle_index + window, candle_index)
                          : snapshot_skipped("no candles of " + pair + " came with the report.");
    }
    std::cout << kStars << channel->stdout_head << std::endl;
    std::cout << "Message is:  \n { " << message << " \n}" << std::endl;
    print_console(kStars + channel->console_head);
    print_console("Message is:  \n " + message);
    // No key: the sweep does not offer a report again, so each offer goes to every chat.
    Outgoing out{message, time_hms, std::nullopt, {}};
    if (wants_picture(*channel)) {
        if (picture)
            out.picture = std::move(picture);
        else
            print_console(kStars + "No chart picture for " + pair + "; the report goes as text.");
    }
    const DeliveryOutcome outcome = channel->send(settings, out);
    // Noted before the retry exit, so that a passing failure is recorded for the channel as well.
    note_delivery(*channel, outcome);
    if (outcome.result == Delivery::Retry) return false;
    // One chat reached is enough to count as delivered.
    entry.delivered = outcome.delivered_count() > 0;
    journal_signal(std::move(entry));
    return true;
}

// The extremes come back from point_maker as values without positions, so the loop finds them
// again by exact comparison with the closes. A value that occurs twice is marked twice: for
// "flag", {1, 3, 2, 3, 1} gives positions 0, 1, 3 and 4. An end close that is also an extreme
// appears more than once.
std::vector<std::pair<int, double>> snapshot_points(const std::string& pattern_name,
                                                    const std::vector<double>& window) {
    // Needed before front(), back() and the dereferenced minmax_element results below, none of
    // which is valid on an empty window.
    if (window.empty()) return {};
    auto [maxima, minima] = point_maker(window, pattern_key_points(pattern_name));
    const auto [lo, hi] = std::minmax_element(window.begin(), window.end());
    // The flags replace the segment extremes by a single one of the whole window: the highest
    // close here, the lowest for the inverse ones.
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

std::optional<std::string> snapshot(const std::string& pair, const std::string& label, const CandleSeries& candles,
                                    const std::string& pattern_name, int starts, int ends) {
    const auto& closes = candles.closes;
    const long n = static_cast<long>(closes.size());
    // These bounds keep the window non-empty and its first index at 0 or above. With n = 100,
    // starts = 21 and ends = 0 the window is positions 78 to 98, 21 closes, and the newest close
    // at 99 stays outside.
    if (ends < 0 || starts <= ends || n < starts + 1)
        return snapshot_skipped("no closes of " + pair + " for the window yet.");
    const size_t first = static_cast<size_t>(n - starts - 1);
    const std::vector<double> window(closes.begin() + (n - starts - 1), closes.begin() + (n - ends - 1));

    PictureRequest request;
    request.series = picture_series(pair, candles);
    request.first = first;
    request.title = pair + " " + label + "  " + pattern_name + " on " + std::to_string(window.size()) + " window";
    // Window position p is close n - starts - 1 + p.
    for (const auto& [p, close] : snapshot_points(pattern_name, window))
        request.key_points.emplace_back(first + static_cast<size_t>(p), close);
    request.span_first = first;
    request.span_last = first + window.size() - 1;
    // With an empty table both fields keep the request's defaults.
    if (const auto table = g_horizontal_table.get(); !table->keys.empty()) {
        request.newest_key = table->keys.front();
        request.interval_minutes = table->g_interval;
    }
    std::string why;
    auto png = make_picture(request, why);
    if (!png) return snapshot_skipped("the picture of " + pair + " could not be made (" + why + ").");
    try {
        atomic_write_file(kSnapshotFile, *png, false, false);
    } catch (const std::exception& e) {
        // Only the saved file is lost here: the nullopt is dropped and the finished PNG still goes
        // back to the caller.
        snapshot_skipped(std::string(kSnapshotFile) + " could not be written: " + e.what());
    }
    return png;
}
