#pragma once
// The working time frame as each party names it. Settings slot 2 keeps the code:
// the frame's length in minutes, except the week, whose code is 7.

#include <string>
#include <vector>

struct TimeFrame {
    int code;
    const char* label;              // settings form
    const char* exchange_interval;  // exchange klines
    const char* server_interval;    // handed to lumora_client, which maps it for the wire
    const char* ta_interval;        // report texts and the TradingView summary
    int g_interval;                 // chart minutes per candle
};

// The table in the settings form's order.
const std::vector<TimeFrame>& time_frames();

// nullptr when no frame has this code / label.
const TimeFrame* find_time_frame(int code);
const TimeFrame* find_time_frame_by_label(const std::string& label);

// The frame of a code; throws std::invalid_argument("Unknown time frame: <code>").
const TimeFrame& time_frame(int code);
