/*
 * Holds one fixed table of time frames and finds its rows by code or by label with a linear
 * search; the lookup that throws is built on the one that answers null.
 */
#include "market/time_frames.h"

#include <algorithm>
#include <stdexcept>

const std::vector<TimeFrame>& time_frames() {
    static const std::vector<TimeFrame> table{
        {5, "5 min", "5m", "5min", "5m", 5},       {15, "15 min", "15m", "15min", "15m", 15},
        {30, "30 min", "30m", "30min", "30m", 30}, {60, "Hourly", "1h", "1h", "1h", 60},
        {240, "4 Hours", "4h", "4h", "4h", 240},   {1440, "OneDay", "1d", "1d", "1d", 1440},
        {7, "Weekly", "1w", "1w", "1W", 10080},
    };
    return table;
}

const TimeFrame* find_time_frame(int code) {
    const auto& t = time_frames();
    auto it = std::find_if(t.begin(), t.end(), [code](const TimeFrame& f) { return f.code == code; });
    // Points into the static table, so the result stays valid until the program ends. Code 7 finds
    // the Weekly row, while its length in minutes, 10080, finds none.
    return it == t.end() ? nullptr : &*it;
}

const TimeFrame* find_time_frame_by_label(const std::string& label) {
    const auto& t = time_frames();
    auto it = std::find_if(t.begin(), t.end(), [&](const TimeFrame& f) { return label == f.label; });
    return it == t.end() ? nullptr : &*it;
}

const TimeFrame& time_frame(int code) {
    if (const TimeFrame* f = find_time_frame(code)) return *f;
    throw std::invalid_argument("Unknown time frame: " + std::to_string(code));
}
