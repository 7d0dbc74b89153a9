#pragma once
// The scoreboard over each pair's whole stored history: the indicators, the sixteen
// rules (every one evaluated, as the scoreboard tab does) and the strategy of the
// user's settings, scored at every horizon of kScoreHorizons, plus the trades of
// following the strategy's markers with a fee. Pairs are loaded and scored one at a
// time (two or more at once on several cores), so memory holds a few pairs' candles
// and the pooled changes, never every candle.
//
//   const HistoryScores s = score_history(pairs, load_from_store, settings, installation()->history_fee_percent);
//   std::cout << history_table(s);
//   write_history_csv(s, "scores.csv");

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/candles.h"
#include "core/settings.h"
#include "signals/scoreboard.h"

// One pair's stored candles, oldest first.
struct HistoryCandles {
    CandleSeries candles;                  // opens, highs, lows, closes, volumes (read as CandleShape::Sequences)
    std::vector<std::int64_t> open_times;  // seconds since 1970 (UTC), one per candle
};

// What following the strategy's markers gave: in at the close of a buy marker, out at
// the close of the next sell marker; a trade still open at the end is closed at the
// last close. The fee is taken on the buy and on the sell, `fee_percent` of the money
// each time, as an exchange charges it per order.
struct StrategyTrades {
    int trades = 0;                                                 // round trips
    int won = 0;                                                    // trades whose change after fees was above 0
    double mean_change = std::numeric_limits<double>::quiet_NaN();  // percent per trade, after fees; NaN: no trade
    double total_change = 0;                                        // percent: the trades compounded, after fees
    double max_drawdown = 0;  // percent: the largest fall of the money's curve (candle by candle) from its peak

    // won / trades in percent; NaN without trades.
    double won_share() const;
};

// The trades of following `strategy` (the strategy state per candle: a marker is a turn
// to +1 or -1) over `closes`. Candles whose close is not a positive finite number are
// passed over: no trade starts or ends there and the curve stays where it was.
StrategyTrades follow_trades(const std::vector<double>& closes, const SignalSeries& strategy, double fee_percent);

// The boards' changes are kept in bins (ChangePrecision::Compact): counts, shares and
// means are exact, medians within half a bin (0.0001 percentage points within 1 % of no
// change, coarser beyond).
struct PairScores {
    std::string pair;
    std::int64_t candles = 0;
    std::int64_t first_open = 0, last_open = 0;  // seconds since 1970; 0 without candles
    std::vector<Scoreboard> boards;              // one per kScoreHorizons entry; empty when not scored
    StrategyTrades strategy;
    std::string problem;  // why the pair was not scored ("no stored candles", the analysis' error); "" when it was
};

struct HistoryScores {
    std::vector<PairScores> pairs;   // in the order asked for, those not scored included (see problem)
    std::vector<Scoreboard> pooled;  // one per kScoreHorizons entry, over every pair scored
    // Trades, wins and the mean over every pair's trades; the total as if the same money
    // had gone into each pair (the mean of the pairs' totals); the drawdown of the pair
    // that fell furthest.
    StrategyTrades pooled_strategy;
    std::int64_t candles = 0;  // of the pairs scored
    int pairs_scored = 0;
    double fee_percent = 0;
    bool cancelled = false;  // `cancel` was raised: the pairs not reached have the problem "cancelled"
};

// Scores the history of `pairs`. `load` is called once per pair, never for two pairs at
// the same time (it may be called from a thread of the scoring); nullopt or no candles
// means the pair has none. The indicator options and flags of `settings` apply as in a
// scan; every rule is scored, switched on or not. `cancel`, when raised, stops the
// scoring before the next pair; what was scored stays. Pairs whose candles cannot be
// analysed (too few for the MACD, unequal sequences) carry the error as their problem.
HistoryScores score_history(const std::vector<std::string>& pairs,
                            const std::function<std::optional<HistoryCandles>(const std::string& pair)>& load,
                            const Settings& settings, double fee_percent, const std::atomic<bool>* cancel = nullptr);

// Every pair's scores and the pooled ones ("All pairs") as CSV (RFC 4180: fields with
// a comma, a quote or a line break are quoted, quotes doubled; lines end in CRLF): one
// row per pair, horizon and rule, the strategy or all candles, with both directions,
// the shares' 95 % intervals, and on the strategy's rows its trades.
std::string history_csv(const HistoryScores& scores);
// Writes history_csv to `file` (replaced whole); throws std::runtime_error naming the
// file and the reason when it cannot.
void write_history_csv(const HistoryScores& scores, const std::filesystem::path& file);

// One line on the strategy's trades after fees; `pooled` adds how the pooled total and
// drawdown are meant.
std::string strategy_trades_text(const StrategyTrades& trades, double fee_percent, bool pooled);

// The pooled scores as a plain-text table for a terminal: one block per horizon, the
// strategy and all candles first, shares with their 95 % interval, then the strategy's
// trades and a line on the pairs that were not scored.
std::string history_table(const HistoryScores& scores);
