#pragma once
// How good each rule and the strategy have been on the candles of the latest scan:
// for every buy and sell signal (a candle where the value turns to +1 or -1), the
// change of the close H candles later, against all candles as the baseline.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "signals/rules.h"

inline constexpr std::array<int, 5> kScoreHorizons = {1, 3, 6, 12, 24};

// Signals of one direction and what followed them.
struct DirectionScore {
    int count = 0;             // every signal, those too near the end to be scored included
    int scored = 0;            // with a close H candles later
    int hits = 0;              // buys followed by a higher close, sells by a lower one
    int flats = 0;             // followed by the very same close: neither a hit nor a miss
    double mean_change = 0;    // percent, over the scored ones; NaN when none
    double median_change = 0;  // percent; NaN when none

    int misses() const { return scored - hits - flats; }
    // hits / (hits + misses) in percent; NaN when every scored signal was flat or none was scored.
    double hit_share() const;
};

struct SeriesScore {
    std::string name;     // "R1 SMA cross over", ..., "Strategy", "All candles"
    bool enabled = true;  // switched on in the settings (the strategy and the baseline always are)
    DirectionScore buys, sells;
};

struct Scoreboard {
    int horizon = 0;
    std::vector<SeriesScore> rows;  // R1..R16, the strategy
    SeriesScore baseline;           // every candle as a buy and as a sell
};

// The scoreboard for `horizon` candles. `rules` are R1..R16 evaluated with every rule
// on, `strategy` the strategy state per candle, `enabled` which rules the settings
// switch on (rule order). Closes that are not positive finite numbers score nothing.
Scoreboard score_signals(const std::vector<double>& closes, const std::array<SignalSeries, kRuleCount>& rules,
                         const SignalSeries& strategy, const std::array<bool, kRuleCount>& enabled, int horizon);

// The result, in percent per candle, of following the strategy's markers: in the
// market from a buy to the next sell, out otherwise, starting at 0 at candle 0.
std::vector<double> follow_markers(const std::vector<double>& closes, const SignalSeries& strategy);
// The candles' own change in percent since candle 0.
std::vector<double> own_change(const std::vector<double>& closes);

// What the scoreboard tab shows for the chart pair, made by the scan after each run
// that reached it.
struct ScoreboardSnapshot {
    std::string pair;
    std::string time_frame;           // as the reports name it
    std::vector<std::int64_t> times;  // candle times, seconds since 1970 (as the chart keys them)
    std::vector<double> closes;
    std::vector<Scoreboard> boards;  // one per entry of kScoreHorizons
    std::vector<double> strategy_curve, hold_curve;
    std::uint64_t serial = 0;  // 0 until a scan published one
};

ScoreboardSnapshot make_scoreboard_snapshot(const std::string& pair, const std::string& time_frame,
                                            const std::vector<std::int64_t>& times, const std::vector<double>& closes,
                                            const std::array<SignalSeries, kRuleCount>& rules,
                                            const SignalSeries& strategy, const std::array<bool, kRuleCount>& enabled);
