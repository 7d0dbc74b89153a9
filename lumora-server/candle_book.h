#pragma once
// Where the feed's candles come from: a CSV replay where the data folder has one for
// the pair and interval, otherwise the synthetic market for the pairs it serves.

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "candle_time.h"
#include "csv_replay.h"
#include "server_settings.h"

class CandleBook {
public:
    CandleBook(const ServerSettings& settings, int64_t start_ms, std::ostream& log);

    bool knows_pair(const std::string& pair) const;

    // Up to `count` candles, oldest first, the newest forming at `now_ms`; nothing when
    // neither source has this pair on this interval.
    std::optional<std::vector<Candle>> candles(const std::string& pair, const Interval& iv, int count,
                                               int64_t now_ms) const;

    // The candles with grid index first..last, no later than the one forming at
    // `now_ms`, oldest first; nothing when neither source has this pair on this interval.
    std::optional<std::vector<Candle>> candles_between(const std::string& pair, const Interval& iv, int64_t first,
                                                       int64_t last, int64_t now_ms) const;

private:
    std::map<ReplayKey, CsvReplay> replays_;
    std::set<std::string> synthetic_pairs_;
    std::set<std::string> replay_pairs_;
};
