#pragma once
// The per-pair analysis of the scan cycle: every indicator with the periods of the
// indicator options, the sixteen rules, the strategy state and signal, and the chart
// series set built from them.
//
//   const PairAnalysis a = analyse_pair(candles, settings, source.backend().shape());
//   record entries 1..16  <- a.newest_rules()
//   chart (chart pair)    <- chart_series(pair, candles, a)
//
// Pure: reads only its arguments. Throws IndicatorError (a std::invalid_argument)
// with the text to show when the candles cannot be analysed: "Empty data" (no
// candles, or fewer than the longer MACD period), "Invalid period" (an option the
// averages reject), candle sequences of unequal length, or an exchange row field
// that is not a number (the message names the row and the field).

#include <array>
#include <string>

#include "core/candles.h"
#include "core/settings.h"
#include "core/shared_state.h"
#include "indicators/indicator_set.h"
#include "signals/rules.h"

struct PairAnalysis {
    IndicatorSet indicators;
    RuleResult rules;  // per candle: R1..R16, strategy state my_, strategy signal my_strategy

    // R1..R16 at the newest candle, in rule order (entries 1..16 of the signal record).
    std::array<int, kRuleCount> newest_rules() const;
};

// Throws IndicatorError unless opens, highs, lows, closes and volumes have one length,
// and, with CandleShape::ExchangeRows, there is one exchange row per candle.
void require_candle_shape(const CandleSeries& candles, CandleShape shape);

// require_candle_shape, compute_indicators with settings.indicator_options, then
// evaluate_rules with settings.indicator. `shape` is the candle source's (CandleBackend).
PairAnalysis analyse_pair(const CandleSeries& candles, const Settings& settings, CandleShape shape);

// The chart series set of `pair` (g_load true); the strategy signal goes to
// g_my_strategy_data, and g_stoch and g_STOCH hold the same lines.
ChartSeriesSet chart_series(const std::string& pair, const CandleSeries& candles, const PairAnalysis& analysis);
