#pragma once
// How good each rule and the strategy have been on the candles of the latest scan:
// for every buy and sell signal (a candle where the value turns to +1 or -1), the
// change of the close H candles later, against all candles as the baseline.

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "signals/rules.h"

inline constexpr std::array<int, 5> kScoreHorizons = {1, 3, 6, 12, 24};

// The normal quantile of a two-sided 95 % interval.
inline constexpr double kZ95 = 1.959963984540054;

// Where a share lies, in percent, with 95 % confidence; NaN bounds when nothing was decided.
struct ShareInterval {
    double low = std::numeric_limits<double>::quiet_NaN();
    double high = std::numeric_limits<double>::quiet_NaN();
};

// The Wilson score interval of `hits` out of `trials`: unlike the normal approximation
// it stays inside 0..100 and is honest for small counts and shares near the ends.
ShareInterval wilson_interval(std::int64_t hits, std::int64_t trials, double z = kZ95);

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
    // The 95 % interval of hit_share.
    ShareInterval hit_interval() const;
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

// How the changes after the signals are kept for the medians. Exact keeps every change
// as computed. Compact, for pools of many millions of candles, keeps each change as
// the bin it falls in: 0.0001 percentage points wide within 1 % of no change, 0.001
// within 10 %, 0.01 within 100 %, 0.1 within 1000 %, one bin beyond each end and one
// for no change at all. A median is then the middle of its bin (the mean of two such),
// so within half a bin of the true one; counts, hits, flats and means are exact
// either way. Merged into a compact pool, changes are only counted per bin.
enum class ChangePrecision : std::uint8_t { Exact, Compact };

// The working memory of scoring (the change ahead of every candle, the turns of a
// series, the bins of a median), kept by whoever scores so that pair after pair reuses
// it. One per thread: a scratch is never shared by two threads at once.
class ScoreScratch {
public:
    ScoreScratch();
    ~ScoreScratch();
    ScoreScratch(ScoreScratch&&) noexcept;
    ScoreScratch& operator=(ScoreScratch&&) noexcept;

    struct Buffers;  // opaque outside scoring

private:
    friend class ScorePool;
    std::unique_ptr<Buffers> buffers_;
};

// The scores of many series of candles pooled at one horizon: every pair added goes
// through the same turn detection and hit, flat and miss rules as score_signals, and
// the mean and median are those of all the pooled changes. The scoreboard of one
// pair is a pool of one.
class ScorePool {
public:
    explicit ScorePool(int horizon, ChangePrecision precision = ChangePrecision::Exact);

    // Adds one series of candles. `open_times` (seconds, one per candle; empty: none)
    // keeps changes across a gap out: a change counts only where the later candle opened
    // exactly `horizon` candle spans later, the span being the smallest step between
    // open times.
    void add(const std::vector<double>& closes, const std::array<SignalSeries, kRuleCount>& rules,
             const SignalSeries& strategy, std::span<const std::int64_t> open_times = {});
    // add() to each pool of `pools` (of any horizons), finding each series' turns once.
    static void add_to_each(std::span<ScorePool> pools, ScoreScratch& scratch, const std::vector<double>& closes,
                            const std::array<SignalSeries, kRuleCount>& rules, const SignalSeries& strategy,
                            std::span<const std::int64_t> open_times = {});
    // Adds everything `other` holds (of the same horizon).
    void merge(const ScorePool& other);
    // Forgets everything added, keeping the memory for the next series.
    void clear();
    // The scoreboard of what was added. Reorders the kept changes (not their values).
    Scoreboard board(const std::array<bool, kRuleCount>& enabled);
    Scoreboard board(const std::array<bool, kRuleCount>& enabled, ScoreScratch& scratch);

    int horizon() const { return horizon_; }
    std::int64_t candles() const { return candles_; }

    // The changes of one direction of one series, and their running totals.
    struct Tally {
        DirectionScore score;
        double sum = 0;
        std::vector<double> exact;
        std::vector<std::uint32_t> compact;  // Compact: the bin of each change added
        std::vector<std::uint32_t> bins;     // Compact: the changes merged in, counted per bin
    };

private:
    int horizon_;
    ChangePrecision precision_;
    std::int64_t candles_ = 0;
    std::array<Tally, kRuleCount + 1> buys_, sells_;  // R1..R16, the strategy
    Tally baseline_;                                  // every candle, as a buy
};

// One empty pool per horizon of kScoreHorizons, in that order.
std::vector<ScorePool> pools_at_score_horizons(ChangePrecision precision = ChangePrecision::Exact);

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
