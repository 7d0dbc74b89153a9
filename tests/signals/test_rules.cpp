// The sixteen rules, their flags and signs, and the strategy signal, on small
// hand-made indicator series (NaN everywhere a case does not set a value, so that
// every other rule stays 0).

#include <gtest/gtest.h>

#include <functional>

#include "core/settings.h"
#include "indicators/series_testing.h"
#include "signals/rules.h"

namespace {

// Everything one evaluation reads. The flags start at 0, so a test switches on just the rules it
// is about, while the options start from the default settings.
struct World {
    CandleSeries c;
    IndicatorSet ind;
    RuleFlags flags{};
    IndicatorOptions opt = Settings{}.indicator_options;
};

// Comparisons with NaN are false, so a rule whose indicator is left alone cannot fire even when
// its flag is on. All series get the same length n, which evaluate_rules insists on.
World neutral(size_t n) {
    World w;
    const Series nan(n, N_);
    w.c.opens = w.c.highs = w.c.lows = w.c.closes = w.c.volumes = Series(n, 1.0);
    IndicatorSet& s = w.ind;
    s.sma_fast = s.sma_slow = s.tema = s.dema = s.rsi = s.atr = s.sar = s.ema1 = s.ema2 = s.ema3 = s.mfi = nan;
    s.bb = {nan, nan, nan};
    s.macd = {nan, nan, nan};
    s.stoch = s.stochrsi = {nan, nan};
    // The Heikin-Ashi codes have no NaN; G takes that part, as R9 gives 0 for it.
    s.ha.assign(n, HaCode::G);
    return w;
}

using Values = std::vector<int>;

Values values(const SignalSeries& s) {
    return Values(s.begin(), s.end());
}

// One rule on four candles. Flag and rule are separate indices, and the test checks that this flag
// moves this rule and leaves the others at 0.
struct RuleCase {
    const char* name;
    size_t flag;
    Rule rule;
    std::function<void(World&)> setup;
    Values want;  // candles 0..3; candle 0 reads candle 3 as its previous one
};

const Series ones{1, 1, 1, 1};

// R11 is not in the table because its window of 30 earlier candles does not fit into four; it has
// its own test below.
const RuleCase kCases[] = {
    {"R1 SMA cross",
     kFlagSma,
     kRuleSmaCross,
     [](World& w) {
         // A sign needs the same side on this candle and the previous one. Candles 0 and 1 are
         // above, 2 and 3 below: candle 1 gives +1, candle 3 gives -1, and candles 0 and 2, where
         // the side has just changed, give 0.
         w.ind.sma_fast = {2, 2, 0, 0}, w.ind.sma_slow = ones;
     },
     {0, 1, 0, -1}},
    {"R2 TEMA and DEMA cross",
     kFlagTd,
     kRuleTemaDema,
     [](World& w) {
         w.ind.tema = {2, 2, 0, 0}, w.ind.dema = ones;
     },
     {0, 1, 0, -1}},
    {"R3 Bollinger band violation, the upper band first",
     kFlagBb,
     kRuleBollinger,
     [](World& w) {
         w.ind.bb.upper = {5, 5, 5, 5}, w.ind.bb.lower = ones;
         // Candle 2 leaves both bands, high 6 over 5 and low 0 under 1, and the upper band
         // decides: +1.
         w.c.highs = {6, 4, 6, 4}, w.c.lows = {2, 0, 0, 2};
     },
     {1, -1, 1, 0}},
    {"R4 violent moves against the previous fast SMA",
     kFlagVm,
     kRuleViolentMoves,
     [](World& w) {
         // Candle 1 is measured against the 50 of candle 0, so its high of 111 gives -1. Candle 2
         // has both a high of 111 and a low of 89 against 100, and the low wins with +1. Candle 3,
         // at 105 and 95, moves too little.
         w.ind.sma_fast = {50, 100, 100, 100};
         w.c.highs = {100, 111, 111, 105}, w.c.lows = {89, 95, 89, 95};
     },
     {1, -1, 1, 0}},
    {"R5 RSI convergence, fast above slow",
     kFlagConv,
     kRuleRsiConv,
     [](World& w) {
         w.opt[kOptWindow] = 2;
         w.ind.rsi = {50, 40, 50, N_}, w.c.closes = {100, 80, 100, 100};
         // The averages differ only at candle 1 and the rule fires at candle 2, so the sign comes
         // from the averages of the previous candle. Candle 2 is also the first with two candles
         // before it, and candle 3 has no RSI.
         w.ind.sma_fast = {1, 2, 1, 1}, w.ind.sma_slow = ones;
     },
     {0, 0, 1, 0}},
    {"R5 RSI convergence, fast below slow",
     kFlagConv,
     kRuleRsiConv,
     [](World& w) {
         w.opt[kOptWindow] = 2;
         w.ind.rsi = {50, 40, 50, N_}, w.c.closes = {100, 80, 100, 100};
         w.ind.sma_fast = {1, 0, 1, 1}, w.ind.sma_slow = ones;
     },
     {0, 0, -1, 0}},
    {"R6 RSI divergence has R5's signs reversed",
     kFlagDiv,
     kRuleRsiDiv,
     [](World& w) {
         w.opt[kOptWindow] = 2;
         w.ind.rsi = {50, 60, 50, N_}, w.c.closes = {100, 120, 100, 100};
         // Fast above slow at candle 1 gave +1 for R5; here it gives -1.
         w.ind.sma_fast = {1, 2, 1, 1}, w.ind.sma_slow = ones;
     },
     {0, 0, -1, 0}},
    {"R7 RSI oversold",
     kFlagMin,
     kRuleRsiOversold,
     [](World& w) {
         // The limit itself does not count: 29 fires, 30 does not.
         w.ind.rsi = {29, 30, 31, N_};
     },
     {-1, 0, 0, 0}},
    {"R8 RSI overbought",
     kFlagMax,
     kRuleRsiOverbought,
     [](World& w) {
         w.ind.rsi = {71, 70, 69, N_};
     },
     {1, 0, 0, 0}},
    {"R9 Heikin-Ashi of the previous candle",
     kFlagHa,
     kRuleHeikinAshi,
     [](World& w) {
         // Candle 0 wraps round to the RR of candle 3 and gives -1, candle 1 reads GG and gives
         // +1, and candle 3 reads the G of candle 2 and gives 0.
         w.ind.ha = {HaCode::GG, HaCode::RR, HaCode::G, HaCode::RR};
     },
     {-1, 1, -1, 0}},
    {"R10 MFI, the period option as lower threshold",
     kFlagMfi,
     kRuleMfi,
     [](World& w) {
         // The lower threshold is 14 and is strict: 13 fires, 14 does not.
         w.ind.mfi = {81, 13, 15, 14};
     },
     {1, -1, 0, 0}},
    {"R12 parabolic SAR of the previous candle",
     kFlagSar,
     kRuleSar,
     [](World& w) {
         // Candle 3 reads candle 2, where SAR and close are both 10, and a tie gives 0.
         w.ind.sar = {9, 11, 10, 11}, w.c.closes = {10, 10, 10, 10};
     },
     {-1, 1, -1, 0}},
    {"R13 MACD histogram",
     kFlagMacd,
     kRuleMacd,
     [](World& w) {
         w.ind.macd.histogram = {1, 1, -1, -1};
     },
     {0, 1, 0, -1}},
    {"R14 three EMAs of the previous candle",
     kFlagEma,
     kRuleEmaCross,
     [](World& w) {
         // The three must be strictly ordered: 3, 2, 1 at candle 0 gives candle 1 its +1, and the
         // tie at candle 2 leaves candle 3 at 0.
         w.ind.ema1 = {3, 1, 2, 1}, w.ind.ema2 = {2, 2, 2, 2}, w.ind.ema3 = {1, 3, 2, 3};
     },
     {-1, 1, -1, 0}},
    {"R15 StochRSI",
     kFlagStochRsi,
     kRuleStochRsi,
     [](World& w) {
         w.ind.stochrsi = {{2, 2, 0, 0}, ones};
     },
     {0, 1, 0, -1}},
    {"R16 Stoch",
     kFlagStoch,
     kRuleStoch,
     [](World& w) {
         w.ind.stoch = {{2, 2, 0, 0}, ones};
     },
     {0, 1, 0, -1}},
};

// Each case runs three times, with its flag at 1, 0 and 2. The world is built afresh per case, so
// no setup leaks into the next.
TEST(Rules, EachFlagEnablesItsRuleWithTheListedSigns) {
    RuleResult reused;  // each case evaluated again into what the case before left
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        World w = neutral(4);
        c.setup(w);
        w.flags[c.flag] = 1;
        const RuleResult r = evaluate_rules(w.c, w.ind, w.flags, w.opt);
        evaluate_rules(w.c, w.ind, w.flags, w.opt, reused);
        EXPECT_EQ(reused.rules, r.rules);
        EXPECT_EQ(reused.my_, r.my_);
        EXPECT_EQ(reused.my_strategy, r.my_strategy);
        for (size_t k = 0; k < kRuleCount; ++k)
            EXPECT_EQ(values(r.rules[k]), k == c.rule ? c.want : Values(4, 0)) << "rule R" << k + 1;
        // With one flag the comparison vector matches the flags exactly where the rule
        // is +1, and their negation where it is -1.
        EXPECT_EQ(values(r.my_), c.want);
        // at(1) reads across the rules at one candle, where rules[k] reads one rule along the
        // candles; both views must agree.
        EXPECT_EQ(r.at(1)[c.rule], c.want[1]);

        w.flags[c.flag] = 0;
        const RuleResult off = evaluate_rules(w.c, w.ind, w.flags, w.opt);
        EXPECT_EQ(values(off.rules[c.rule]), Values(4, 0));
        // With all flags 0 the zero rules equal the flags on every candle, so the state is 1
        // throughout. It is never entered, though, and the strategy signal stays 0.
        EXPECT_EQ(values(off.my_), Values(4, 1));
        EXPECT_EQ(values(off.my_strategy), Values(4, 0));

        // Only exactly 1 enables a rule; any other non-zero flag matches neither the
        // rule's 0 nor its negation, so the strategy has no state at all.
        w.flags[c.flag] = 2;
        const RuleResult two = evaluate_rules(w.c, w.ind, w.flags, w.opt);
        EXPECT_EQ(values(two.rules[c.rule]), Values(4, 0));
        EXPECT_EQ(values(two.my_), Values(4, 0));
    }
}

TEST(Rules, AtrWindowExcludesTheCurrentCandleAndANanOldestEntryGivesNoValue) {
    World w = neutral(34);
    w.flags[kFlagAtr] = 1;
    w.ind.atr = Series(34, 10.0);
    w.ind.atr[0] = N_;   // oldest entry of candle 30's window
    w.ind.atr[5] = N_;   // passed over later
    w.ind.atr[20] = 1;   // too early: the extremes are its own value
    w.ind.atr[30] = 4;   // below half the maximum, but the window starts with NaN
    w.ind.atr[31] = 4;   // window 1..30: maximum 10
    w.ind.atr[32] = 16;  // window 2..31: minimum 4
    w.ind.atr[33] = 10;  // window 3..32: not below half of 16, above 1.5 times 4
    const RuleResult r = evaluate_rules(w.c, w.ind, w.flags, w.opt);
    Values want(34, 0);
    // Candle 31 has left the NaN of candle 0 behind, and its 4 is below half of 10. The NaN at
    // candle 5 still lies inside its window and does no harm; one at the window's start would void
    // it.
    want[31] = 1;
    want[32] = want[33] = -1;
    EXPECT_EQ(values(r.rules[kRuleAtr]), want);
}

TEST(Rules, RsiWindowIsZeroForTheFirstWindowCandles) {
    World w = neutral(14);
    w.flags[kFlagConv] = w.flags[kFlagDiv] = 1;  // window 10, percent 10
    // The first ten candles swing between 10 and 90 as well, yet must give 0, since none of them
    // has ten candles before it.
    w.ind.rsi = {50, 10, 90, 50, 10, 90, 50, 10, 90, 50, 95, 5, 95, 5};
    w.c.closes = {100, 50, 150, 100, 50, 150, 100, 50, 150, 100, 100, 100, 100, 100};
    w.ind.sma_fast = Series(14, 2.0), w.ind.sma_slow = Series(14, 1.0);
    const RuleResult r = evaluate_rules(w.c, w.ind, w.flags, w.opt);
    // Candle 10 is the first with a window (0..9): RSI 95 > 1.1 * 10 and close 100 <
    // 0.9 * 150 → R5 = +1; candle 11: RSI 5 < 0.9 * 90, close 100 > 1.1 * 50 → R6 = -1.
    EXPECT_EQ(values(r.rules[kRuleRsiConv]), (Values{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0}));
    EXPECT_EQ(values(r.rules[kRuleRsiDiv]), (Values{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, -1}));
}

TEST(Strategy, StateNeedsEveryEnabledRuleAndTheSignalMarksEntries) {
    World w = neutral(8);
    w.flags[kFlagSma] = w.flags[kFlagEma] = 1;
    // R1: +1 at 1..3, -1 at 5..7; R14 reads the previous candle: +1 at 2..4, -1 at 6, 7, 0.
    w.ind.sma_fast = {2, 2, 2, 2, 0, 0, 0, 0}, w.ind.sma_slow = Series(8, 1.0);
    // At candle 4 the averages read 0, 2, 1, which is no order, so R14 is 0 at candle 5.
    w.ind.ema1 = {3, 3, 3, 3, 0, 1, 1, 1}, w.ind.ema2 = Series(8, 2.0), w.ind.ema3 = {1, 1, 1, 1, 1, 3, 3, 3};
    const RuleResult r = evaluate_rules(w.c, w.ind, w.flags, w.opt);
    EXPECT_EQ(values(r.rules[kRuleSmaCross]), (Values{0, 1, 1, 1, 0, -1, -1, -1}));
    EXPECT_EQ(values(r.rules[kRuleEmaCross]), (Values{-1, 1, 1, 1, 1, 0, -1, -1}));
    // Candle 4 has only R14 at +1 and candle 5 only R1 at -1; one rule alone makes no state.
    EXPECT_EQ(values(r.my_), (Values{0, 1, 1, 1, 0, 0, -1, -1}));
    // The signal appears on the first candle of a state, 1 and 6, and not while it lasts.
    EXPECT_EQ(values(r.my_strategy), (Values{0, 1, 0, 0, 0, 0, -1, 0}));
}

TEST(Strategy, CandleZeroNeverSignalsButItsStateCounts) {
    World w = neutral(3);
    w.flags[kFlagMax] = 1;
    w.ind.rsi = {80, 80, 50};
    const RuleResult r = evaluate_rules(w.c, w.ind, w.flags, w.opt);
    // Candle 0 is already in the state, so candle 1 is no entry, and candle 0 itself has nothing
    // before it to enter from.
    EXPECT_EQ(values(r.my_), (Values{1, 1, 0}));
    EXPECT_EQ(values(r.my_strategy), (Values{0, 0, 0}));
    w.ind.rsi = {50, 80, 80};
    EXPECT_EQ(values(evaluate_rules(w.c, w.ind, w.flags, w.opt).my_strategy), (Values{0, 1, 0}));
}

TEST(Rules, OneCandleIsItsOwnPreviousCandle) {
    World w = neutral(1);
    w.flags[kFlagEma] = w.flags[kFlagSar] = 1;
    // The previous candle wraps round to the candle itself: 3, 2, 1 gives R14 +1, and a SAR of 0.5
    // under the close of 1 gives R12 +1.
    w.ind.ema1 = {3}, w.ind.ema2 = {2}, w.ind.ema3 = {1};
    w.ind.sar = {0.5};
    const RuleResult r = evaluate_rules(w.c, w.ind, w.flags, w.opt);
    EXPECT_EQ(r.at(0)[kRuleEmaCross], 1);
    EXPECT_EQ(r.at(0)[kRuleSar], 1);
    EXPECT_EQ(values(r.my_), Values{1});
    EXPECT_EQ(values(r.my_strategy), Values{0});
}

TEST(Rules, RejectMisalignedSeries) {
    World w = neutral(4);
    // The lengths are checked even for a rule that is off: no flag is set here, and one missing
    // MFI value still throws.
    w.ind.mfi.pop_back();
    EXPECT_THROW(evaluate_rules(w.c, w.ind, w.flags, w.opt), std::invalid_argument);
    // No candles at all is valid input and gives empty results, although there is no last candle
    // to wrap to.
    World e = neutral(0);
    const RuleResult r = evaluate_rules(e.c, e.ind, e.flags, e.opt);
    EXPECT_TRUE(r.my_.empty());
    EXPECT_TRUE(r.my_strategy.empty());
}

}  // namespace
