#include "signals/rules.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "core/settings.h"
#include "indicators/window_extremes.h"

namespace {

struct RuleContext {
    const CandleSeries& c;
    const IndicatorSet& ind;
    const IndicatorOptions& opt;
    size_t n;  // number of candles
};

// Fills one rule's series; f(i, p) gives the value at candle i with previous candle p.
template <class F>
void for_each_candle(SignalSeries& out, size_t count, F f) {
    if (count == 0) return;
    out[0] = static_cast<std::int8_t>(f(0, count - 1));
    for (size_t i = 1; i < count; ++i) out[i] = static_cast<std::int8_t>(f(i, i - 1));
}

int first_true(bool buy, bool sell) {
    return buy ? 1 : (sell ? -1 : 0);
}

// +1 when a lies above b at both candles, -1 when below at both.
int both_sides(double an, double bn, double ap, double bp) {
    return first_true(an > bn && ap > bp, an < bn && ap < bp);
}

void r1_sma_cross(const RuleContext& x, SignalSeries& out) {
    const auto &f = x.ind.sma_fast, &s = x.ind.sma_slow;
    for_each_candle(out, x.n, [&](size_t i, size_t p) { return both_sides(f[i], s[i], f[p], s[p]); });
}

void r2_tema_dema(const RuleContext& x, SignalSeries& out) {
    const auto &t = x.ind.tema, &d = x.ind.dema;
    for_each_candle(out, x.n, [&](size_t i, size_t p) { return both_sides(t[i], d[i], t[p], d[p]); });
}

void r3_bollinger(const RuleContext& x, SignalSeries& out) {
    for_each_candle(out, x.n, [&](size_t i, size_t) {
        return first_true(x.c.highs[i] > x.ind.bb.upper[i], x.c.lows[i] < x.ind.bb.lower[i]);
    });
}

void r4_violent_moves(const RuleContext& x, SignalSeries& out) {
    const double move = x.opt[kOptViolentMoves] / 100.0;
    for_each_candle(out, x.n, [&](size_t i, size_t p) {
        const double fast = x.ind.sma_fast[p];
        return first_true(x.c.lows[i]<(1 - move) * fast, x.c.highs[i]>(1 + move) * fast);
    });
}

// R5 (sign +1) and R6 (sign -1): an RSI that moved off its window extreme by `percent`
// while the close stayed away from its own opposite extreme, signed by the SMA order.
void rsi_against_closes(const RuleContext& x, SignalSeries& out, bool convergence) {
    const int window = x.opt[kOptWindow], pct = x.opt[kOptPercent];
    const Extreme rsi_end = convergence ? Extreme::Min : Extreme::Max;
    const Extreme close_end = convergence ? Extreme::Max : Extreme::Min;
    const auto extremes = window_extremes(x.ind.rsi, rsi_end, x.c.closes, close_end, window);
    // Read through views of our own: the pair was built by a function of another
    // library, which for all the compiler knows kept its address, and a signal is a
    // char that may alias anything, so each signal stored would reload the vectors.
    const SeriesView rsi_ext = extremes.first, close_ext = extremes.second;
    const int sign = convergence ? 1 : -1;
    for_each_candle(out, x.n, [&](size_t i, size_t p) {
        const double rsi = x.ind.rsi[i], close = x.c.closes[p];
        const bool moved = convergence
                               ? rsi > (1 + pct * 0.01) * rsi_ext[i] && close < (100 - pct) * 0.01 * close_ext[i]
                               : rsi < (100 - pct) * 0.01 * rsi_ext[i] && close > (1 + pct * 0.01) * close_ext[i];
        if (!moved) return 0;
        return sign * first_true(x.ind.sma_fast[p] > x.ind.sma_slow[p], x.ind.sma_fast[p] < x.ind.sma_slow[p]);
    });
}

void r5_rsi_conv(const RuleContext& x, SignalSeries& out) {
    rsi_against_closes(x, out, true);
}
void r6_rsi_div(const RuleContext& x, SignalSeries& out) {
    rsi_against_closes(x, out, false);
}

void r7_rsi_oversold(const RuleContext& x, SignalSeries& out) {
    for_each_candle(out, x.n, [&](size_t i, size_t) { return x.ind.rsi[i] < x.opt[kOptOsMin] ? -1 : 0; });
}

void r8_rsi_overbought(const RuleContext& x, SignalSeries& out) {
    for_each_candle(out, x.n, [&](size_t i, size_t) { return x.ind.rsi[i] > x.opt[kOptObMax] ? 1 : 0; });
}

void r9_heikin_ashi(const RuleContext& x, SignalSeries& out) {
    for_each_candle(out, x.n,
                    [&](size_t, size_t p) { return first_true(x.ind.ha[p] == HaCode::GG, x.ind.ha[p] == HaCode::RR); });
}

// The lower threshold is the MFI period option itself.
void r10_mfi(const RuleContext& x, SignalSeries& out) {
    for_each_candle(out, x.n, [&](size_t i, size_t) {
        return first_true(x.ind.mfi[i] > x.opt[kOptMfiMoves], x.ind.mfi[i] < x.opt[kOptMfiPeriod]);
    });
}

void r11_atr(const RuleContext& x, SignalSeries& out) {
    constexpr int kAtrWindow = 30;
    const double move = x.opt[kOptAtrMoves] / 100.0;
    const auto extremes = window_extremes(x.ind.atr, Extreme::Max, x.ind.atr, Extreme::Min, kAtrWindow);
    const SeriesView hi = extremes.first, lo = extremes.second;  // see rsi_against_closes
    for_each_candle(out, x.n, [&](size_t i, size_t) {
        const double atr = x.ind.atr[i];
        return first_true(atr<(1 - move) * hi[i], atr>(1 + move) * lo[i]);
    });
}

void r12_sar(const RuleContext& x, SignalSeries& out) {
    for_each_candle(out, x.n, [&](size_t, size_t p) {
        return first_true(x.ind.sar[p]<x.c.closes[p], x.ind.sar[p]> x.c.closes[p]);
    });
}

void r13_macd(const RuleContext& x, SignalSeries& out) {
    const auto& h = x.ind.macd.histogram;
    for_each_candle(out, x.n, [&](size_t i, size_t p) { return both_sides(h[i], 0.0, h[p], 0.0); });
}

// Only the previous candle is looked at.
void r14_ema_cross(const RuleContext& x, SignalSeries& out) {
    const auto &a = x.ind.ema1, &b = x.ind.ema2, &c = x.ind.ema3;
    for_each_candle(
        out, x.n, [&](size_t, size_t p) { return first_true(a[p] > b[p] && b[p] > c[p], a[p] < b[p] && b[p] < c[p]); });
}

void lines_cross(const RuleContext& x, const StochLines& l, SignalSeries& out) {
    for_each_candle(out, x.n, [&](size_t i, size_t p) { return both_sides(l.k[i], l.d[i], l.k[p], l.d[p]); });
}

void r15_stochrsi(const RuleContext& x, SignalSeries& out) {
    lines_cross(x, x.ind.stochrsi, out);
}
void r16_stoch(const RuleContext& x, SignalSeries& out) {
    lines_cross(x, x.ind.stoch, out);
}

using RuleFill = void (*)(const RuleContext&, SignalSeries&);

// In rule order.
constexpr std::array<RuleFill, kRuleCount> kRuleFill = {
    r1_sma_cross,    r2_tema_dema,      r3_bollinger,   r4_violent_moves, r5_rsi_conv, r6_rsi_div,
    r7_rsi_oversold, r8_rsi_overbought, r9_heikin_ashi, r10_mfi,          r11_atr,     r12_sar,
    r13_macd,        r14_ema_cross,     r15_stochrsi,   r16_stoch};

void require_aligned(const CandleSeries& c, const IndicatorSet& ind) {
    const size_t sizes[] = {c.opens.size(),        c.highs.size(),       c.lows.size(),
                            c.volumes.size(),      ind.sma_fast.size(),  ind.sma_slow.size(),
                            ind.tema.size(),       ind.dema.size(),      ind.bb.upper.size(),
                            ind.bb.lower.size(),   ind.rsi.size(),       ind.ha.size(),
                            ind.atr.size(),        ind.sar.size(),       ind.macd.histogram.size(),
                            ind.ema1.size(),       ind.ema2.size(),      ind.ema3.size(),
                            ind.mfi.size(),        ind.stoch.k.size(),   ind.stoch.d.size(),
                            ind.stochrsi.k.size(), ind.stochrsi.d.size()};
    for (size_t s : sizes)
        if (s != c.closes.size())
            throw std::invalid_argument("evaluate_rules: a candle or indicator series has " + std::to_string(s) +
                                        " entries, the closes have " + std::to_string(c.closes.size()));
}

// Clears buy where v is not +1 and sell where v is not -1.
void keep_agreeing(const std::int8_t* __restrict v, std::uint8_t* __restrict buy, std::uint8_t* __restrict sell,
                   size_t n) {
    for (size_t i = 0; i < n; ++i) {
        buy[i] &= static_cast<std::uint8_t>(v[i] == 1);
        sell[i] &= static_cast<std::uint8_t>(v[i] == -1);
    }
}

// Strategy state per candle: +1 where the comparison vector equals the flags, -1
// where it equals their negation, else 0. A rule without its flag is 0, so it matches
// only a flag of 0 (either sign): a flag other than 0 or 1 rules out both states, and
// otherwise the enabled rules alone decide.
void strategy_states(const std::array<SignalSeries, kRuleCount>& rules, const RuleFlags& flags, SignalSeries& state) {
    const size_t n = state.size();
    std::vector<std::uint8_t> buy(n, 1), sell(n, 1);
    for (size_t k = 0; k < kRuleCount; ++k) {
        if (flags[k] == 0) continue;
        if (flags[k] != 1) {
            state.assign(n, 0);
            return;
        }
        keep_agreeing(rules[kRuleOfFlag[k]].data(), buy.data(), sell.data(), n);
    }
    for (size_t i = 0; i < n; ++i) state[i] = static_cast<std::int8_t>(buy[i] ? 1 : (sell[i] ? -1 : 0));
}

}  // namespace

SignalSeries strategy_state(const std::array<SignalSeries, kRuleCount>& rules, const RuleFlags& flags) {
    for (const SignalSeries& r : rules)
        if (r.size() != rules[0].size())
            throw std::invalid_argument("strategy_state: the rules' series differ in length");
    SignalSeries state(rules[0].size());
    strategy_states(rules, flags, state);
    return state;
}

std::array<int, kRuleCount> RuleResult::at(size_t n) const {
    std::array<int, kRuleCount> v{};
    for (size_t r = 0; r < kRuleCount; ++r) v[r] = rules[r].at(n);
    return v;
}

RuleResult evaluate_rules(const CandleSeries& candles, const IndicatorSet& ind, const RuleFlags& flags,
                          const IndicatorOptions& options) {
    RuleResult r;
    evaluate_rules(candles, ind, flags, options, r);
    return r;
}

void evaluate_rules(const CandleSeries& candles, const IndicatorSet& ind, const RuleFlags& flags,
                    const IndicatorOptions& options, RuleResult& r) {
    require_aligned(candles, ind);
    const size_t n = candles.closes.size();
    const RuleContext x{candles, ind, options, n};
    for (size_t k = 0; k < kRuleCount; ++k) {
        SignalSeries& out = r.rules[kRuleOfFlag[k]];
        out.assign(n, 0);
        if (flags[k] == 1) kRuleFill[kRuleOfFlag[k]](x, out);
    }
    r.my_.resize(n);
    strategy_states(r.rules, flags, r.my_);
    r.my_strategy.assign(n, 0);
    for (size_t i = 1; i < n; ++i)
        if (r.my_[i] != r.my_[i - 1]) r.my_strategy[i] = r.my_[i];
}
