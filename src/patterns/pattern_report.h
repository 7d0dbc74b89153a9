#pragma once
// The pattern report: its text, the snapshot of the chart before a Telegram or relay
// report, and the delivery through the channel chosen in the settings.

#include <limits>
#include <string>
#include <utility>
#include <vector>

inline constexpr const char* kSnapshotFile = "screen.png";

// The three report lines, joined by line feeds; the percentage is 100 x resemblance
// rounded halves to even.
std::string compose_pattern_message(const std::string& pair, const std::string& time_frame_label,
                                    const std::string& pattern_name, int window, double resemblance);

// Composes one report from the settings file as it stands and sends it. Answers false
// when the channel failed in a way that may pass (the report is then to be offered
// again); throws when the settings cannot be read or the time frame has no label. A
// failed snapshot only costs a console line. A report whose fate is final goes to the
// signal journal with `close` (the pair's newest close; NaN: unknown).
bool send_pattern_message(const std::string& pair, const std::string& pattern_name, int window, int candle_index,
                          double resemblityt, double close = std::numeric_limits<double>::quiet_NaN());

// Key points of an unscaled window as (position in the window, close), sorted by
// position, then by close: the first and last close plus every position holding one
// of the pattern's maxima or minima.
std::vector<std::pair<int, double>> snapshot_points(const std::string& pattern_name, const std::vector<double>& window);

// Draws the key points of the chart closes at positions N - starts - 1 .. N - ends - 2
// on their own candles and saves the chart as screen.png. Returns false, after one
// console line, when the chart has no closes (or time keys) for that window or the
// picture could not be saved.
bool snapshot(const std::string& pattern_name, int starts, int ends);
