#pragma once
// The picture that goes with a report: one pair's candles of the run that reported it,
// drawn off the GUI thread. The engine describes the picture; the chart library, which
// links Qt, installs the maker at start. Without a maker (the engine alone) no picture
// can be made and reports go as text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/shared_state.h"
#include "core/shared_value.h"

// What the chart panel draws besides the candles, as the window last built it: the
// graph groups in drawing order (strategy check boxes by object name, menu entries by
// their text).
struct ChartOverlays {
    std::vector<std::string> groups;
};
// Written by the window at every chart rebuild; read by the scan when it makes a picture.
extern SharedValue<ChartOverlays> g_chart_overlays;

struct PictureRequest {
    std::string title;  // "ETHUSDT 1h", drawn in the top left corner
    // The reported pair's candles (and the indicator series the overlays pick), oldest first.
    std::shared_ptr<const ChartSeriesSet> series;
    std::size_t first = 0;  // the oldest candle drawn
    std::vector<std::string> overlays;
    // The signal at the newest candle: +1 a buy marker under it, -1 a sell marker over
    // it, 0 none. `mixed` draws a neutral marker (rules pointing both ways).
    int signal = 0;
    bool mixed = false;
    // Pattern key points (candle index in `series`, close), joined by a line, and the
    // span of candles the pattern was found in (shaded); both empty for a signal.
    std::vector<std::pair<std::size_t, double>> key_points;
    std::size_t span_first = 0, span_last = 0;
    // Time labels: the newest candle's key (local wall-clock time read as UTC, as the
    // chart's time table keeps it) and the minutes per candle; 0 draws no times.
    std::int64_t newest_key = 0;
    int interval_minutes = 0;
};

// Makes the PNG bytes of a picture; throws with the reason when it cannot.
using PictureMaker = std::function<std::string(const PictureRequest&)>;

// Installs the maker in force (an empty function removes it). Called once at start.
void set_picture_maker(PictureMaker maker);

// The PNG of `request`, made on the calling thread; nothing, with the reason in `why`,
// when no maker is installed, the request has no candles or the maker failed.
std::optional<std::string> make_picture(const PictureRequest& request, std::string& why);

// Telegram counts caption lengths in UTF-16 code units: a character outside the Basic
// Multilingual Plane (most emoji) counts two. `text` is UTF-8.
std::size_t utf16_length(const std::string& text);
// The longest start of `text` of at most `units` UTF-16 code units, cut between characters.
std::string utf16_prefix(const std::string& text, std::size_t units);
