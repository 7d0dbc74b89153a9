#pragma once
// The sixteen indicator rules R1..R16 and the strategy signal built from them.
//
// Conventions: candle n's previous candle p is n - 1, and for n = 0 the newest candle
// (the series wraps around). A comparison involving NaN is false, so a rule whose
// tests all fail is 0. A rule is 0 everywhere unless its flag is exactly 1.

#include <array>
#include <cstdint>
#include <vector>

#include "core/candles.h"
#include "core/settings.h"
#include "indicators/indicator_set.h"

constexpr size_t kRuleCount = 16;

// Rule positions, in rule order (the order of the signal record).
enum Rule : size_t {
    kRuleSmaCross,       // R1
    kRuleTemaDema,       // R2
    kRuleBollinger,      // R3
    kRuleViolentMoves,   // R4
    kRuleRsiConv,        // R5
    kRuleRsiDiv,         // R6
    kRuleRsiOversold,    // R7
    kRuleRsiOverbought,  // R8
    kRuleHeikinAshi,     // R9
    kRuleMfi,            // R10
    kRuleAtr,            // R11
    kRuleSar,            // R12
    kRuleMacd,           // R13
    kRuleEmaCross,       // R14
    kRuleStochRsi,       // R15
    kRuleStoch,          // R16
};

// The rule that indicator flag k enables; also the order of the comparison vector ch_si.
inline constexpr std::array<Rule, kRuleCount> kRuleOfFlag = {
    kRuleSmaCross,      kRuleBollinger, kRuleHeikinAshi, kRuleViolentMoves, kRuleTemaDema, kRuleRsiOversold,
    kRuleRsiOverbought, kRuleRsiDiv,    kRuleRsiConv,    kRuleEmaCross,     kRuleStochRsi, kRuleStoch,
    kRuleMacd,          kRuleMfi,       kRuleAtr,        kRuleSar};

using SignalSeries = std::vector<std::int8_t>;  // +1 buy, -1 sell, 0 none, per candle

struct RuleResult {
    std::array<SignalSeries, kRuleCount> rules;  // rules[kRuleSmaCross] is R1, ...
    SignalSeries my_;                            // strategy state: +1 all enabled rules buy, -1 all sell, else 0
    SignalSeries my_strategy;                    // the state where it changed to +1 or -1, else 0; 0 at candle 0

    // R1..R16 at candle n, in rule order.
    std::array<int, kRuleCount> at(size_t n) const;
};

// Evaluates R1..R16 and the strategy for every candle. `flags` are the 16 indicator
// flags in form order, `options` the 20 indicator options (IndicatorOption order).
// Throws std::invalid_argument when an indicator series is not as long as the closes.
RuleResult evaluate_rules(const CandleSeries& candles, const IndicatorSet& ind, const RuleFlags& flags,
                          const IndicatorOptions& options);
// The same into `r`, whose memory is used again: for pair after pair of long series.
void evaluate_rules(const CandleSeries& candles, const IndicatorSet& ind, const RuleFlags& flags,
                    const IndicatorOptions& options, RuleResult& r);

// The strategy state per candle for `flags`, from rules evaluated with at least the
// flags' rules switched on (as evaluate_rules with every flag 1 gives them): the same
// as evaluate_rules(..., flags, ...).my_, without evaluating the rules again.
SignalSeries strategy_state(const std::array<SignalSeries, kRuleCount>& rules, const RuleFlags& flags);
