#pragma once
// Historical candles from CSV files in the layout of Binance's public kline exports
// (open time, open, high, low, close, volume, close time, ...), replayed as if they
// were happening now: the candles are re-stamped onto the current time grid, half of
// the file serves as history when the server starts, and from then on one candle of
// the file opens per interval of wall-clock time, the newest one forming gradually.
// At the end of the file the replay starts over from its first candle.

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "candle_time.h"

struct KlineRows {
    std::vector<Candle> rows;  // by open time, duplicates removed
    int decimals = 0;          // most decimals seen in a price field
};

// Lines that are not kline rows (a header, blank or damaged lines) are skipped.
// Open times in microseconds (newer exports) are taken as such.
KlineRows parse_binance_klines(std::string_view text);

class CsvReplay {
public:
    CsvReplay(KlineRows rows, const Interval& iv, int64_t start_ms);

    // Up to `count` candles, oldest first, the last one forming at `now_ms`. Fewer
    // when the replay has not been running long enough to have them.
    std::vector<Candle> candles(int count, int64_t now_ms) const;

    // The candles with grid index first..last that the replay has played by `now_ms`
    // (none before its first row, none after the one forming), oldest first.
    std::vector<Candle> candles_between(int64_t first, int64_t last, int64_t now_ms) const;

private:
    Candle forming(const Candle& c, double f) const;

    KlineRows data_;
    const Interval* iv_;
    int64_t first_index_;  // grid index at which row 0 plays
};

// Key: pair ("ETHUSDT") and interval name ("5m").
using ReplayKey = std::pair<std::string, std::string>;

// Every "<PAIR>-<interval>.csv" (also "<PAIR>-<interval>-<anything>.csv", such as the
// monthly exports, which are joined) in `folder`. A missing folder gives nothing.
// Writes one line per replayed series to `log`.
std::map<ReplayKey, CsvReplay> load_replays(const std::filesystem::path& folder, int64_t start_ms, std::ostream& log);
