#pragma once
// The pattern report: its text, the snapshot of the reported pair's window before a
// Telegram or relay report, and the delivery through the channel chosen in the settings.

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/candles.h"

inline constexpr const char* kSnapshotFile = "screen.png";

// The three report lines, joined by line feeds; the percentage is 100 x resemblance
// rounded halves to even.
std::string compose_pattern_message(const std::string& pair, const std::string& time_frame_label,
                                    const std::string& pattern_name, int window, double resemblance);

// Composes one report from the settings file as it stands and sends it. Answers false
// when the channel failed in a way that may pass (the report is then to be offered
// again); throws when the settings cannot be read or the time frame has no label. A
// failed snapshot only costs a console line. A report whose fate is final goes to the
// signal journal with `close` (the pair's newest close; NaN: unknown). The snapshot and
// the report's picture draw `candles`, the reported pair's candles the match was found in.
bool send_pattern_message(const std::string& pair, const std::string& pattern_name, int window, int candle_index,
                          double resemblityt, double close = std::numeric_limits<double>::quiet_NaN(),
                          std::shared_ptr<const CandleSeries> candles = nullptr);

// Key points of an unscaled window as (position in the window, close), sorted by
// position, then by close: the first and last close plus every position holding one
// of the pattern's maxima or minima.
std::vector<std::pair<int, double>> snapshot_points(const std::string& pattern_name, const std::vector<double>& window);

// Draws the window of the pair's closes at positions N - starts - 1 .. N - ends - 2 with
// its key points on their own candles (and the candles after it), off the GUI thread,
// and saves the picture as screen.png. Returns the PNG, or nothing after one console
// line when the pair has no closes for that window or the picture could not be made
// or saved.
// `label` is the time frame's, for the picture's title.
std::optional<std::string> snapshot(const std::string& pair, const std::string& label, const CandleSeries& candles,
                                    const std::string& pattern_name, int starts, int ends);
