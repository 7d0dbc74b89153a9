#include "signals/scoreboard.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "signals/report.h"

namespace {

constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

bool usable(double close) {
    return std::isfinite(close) && close > 0;
}

using Tally = ScorePool::Tally;

void add_change(Tally& t, double change, int direction, ChangePrecision precision) {
    ++t.score.scored;
    t.sum += change;
    if (precision == ChangePrecision::Exact)
        t.exact.push_back(change);
    else
        t.compact.push_back(static_cast<float>(change));
    if (change == 0)
        ++t.score.flats;
    else if ((change > 0) == (direction > 0))
        ++t.score.hits;
}

void merge_tally(Tally& into, const Tally& from) {
    into.score.count += from.score.count;
    into.score.scored += from.score.scored;
    into.score.hits += from.score.hits;
    into.score.flats += from.score.flats;
    into.sum += from.sum;
    into.exact.insert(into.exact.end(), from.exact.begin(), from.exact.end());
    into.compact.insert(into.compact.end(), from.compact.begin(), from.compact.end());
}

// The middle of the values, the mean of the middle two for an even count; reorders them.
template <class T>
double median_of(std::vector<T>& v) {
    const size_t mid = v.size() / 2;
    const auto at = v.begin() + static_cast<std::ptrdiff_t>(mid);
    std::nth_element(v.begin(), at, v.end());
    double median = *at;
    if (v.size() % 2 == 0) median = (median + static_cast<double>(*std::max_element(v.begin(), at))) / 2;
    return median;
}

DirectionScore finish(Tally& t) {
    DirectionScore score = t.score;
    if (score.scored == 0) {
        score.mean_change = score.median_change = kNoValue;
        return score;
    }
    score.mean_change = t.sum / static_cast<double>(score.scored);
    score.median_change = t.exact.empty() ? median_of(t.compact) : median_of(t.exact);
    return score;
}

// Which later candles a change may be measured to: all of them, or with open times,
// only those exactly `horizon` spans on (a gap or a doubled candle in between is no
// stretch of `horizon` candles).
class Reach {
public:
    Reach(std::span<const std::int64_t> times, size_t count, int horizon) : times_(times), horizon_(horizon) {
        if (times_.size() != count) {
            times_ = {};
            return;
        }
        for (size_t i = 1; i < times_.size(); ++i) {
            const std::int64_t d = times_[i] - times_[i - 1];
            if (d > 0 && (step_ == 0 || d < step_)) step_ = d;
        }
    }
    bool spans(size_t n, size_t later) const { return times_.empty() || times_[later] - times_[n] == step_ * horizon_; }

private:
    std::span<const std::int64_t> times_;
    int horizon_;
    std::int64_t step_ = 0;
};

// Percent change from candle n to n + horizon; NaN when either close is unusable or
// the later candle is not there (yet, or within reach).
double forward_change(const std::vector<double>& closes, size_t n, int horizon, const Reach& reach) {
    const size_t later = n + static_cast<size_t>(horizon);
    if (later >= closes.size() || !usable(closes[n]) || !usable(closes[later]) || !reach.spans(n, later))
        return kNoValue;
    return (closes[later] - closes[n]) / closes[n] * 100.0;
}

void add_series(Tally& buys, Tally& sells, const std::vector<double>& closes, const SignalSeries& series, int horizon,
                const Reach& reach, ChangePrecision precision) {
    const size_t n = std::min(series.size(), closes.size());
    for (size_t i = 1; i < n; ++i) {
        const int v = series[i];
        if (v == 0 || v == series[i - 1]) continue;  // not a turn to +1 or -1
        Tally& t = v > 0 ? buys : sells;
        ++t.score.count;
        const double change = forward_change(closes, i, horizon, reach);
        if (!std::isnan(change)) add_change(t, change, v, precision);
    }
}

std::string row_name(size_t r) {
    if (r >= kRuleCount) return "Strategy";
    // Appended piece by piece: GCC 12 at -O3 warns falsely about a chain of operator+.
    std::string name = "R";
    name += std::to_string(r + 1);
    name += ' ';
    name += rule_name(static_cast<int>(r) + 1);
    return name;
}

}  // namespace

ShareInterval wilson_interval(std::int64_t hits, std::int64_t trials, double z) {
    if (trials <= 0 || hits < 0 || hits > trials) return {};
    const double n = static_cast<double>(trials), p = static_cast<double>(hits) / n, z2 = z * z;
    const double centre = (p + z2 / (2 * n)) / (1 + z2 / n);
    const double half = z / (1 + z2 / n) * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n));
    return {std::max(0.0, centre - half) * 100.0, std::min(1.0, centre + half) * 100.0};
}

double DirectionScore::hit_share() const {
    const int decided = hits + misses();
    return decided > 0 ? 100.0 * hits / decided : kNoValue;
}

ShareInterval DirectionScore::hit_interval() const {
    return wilson_interval(hits, hits + misses());
}

ScorePool::ScorePool(int horizon, ChangePrecision precision) : horizon_(horizon), precision_(precision) {}

void ScorePool::add(const std::vector<double>& closes, const std::array<SignalSeries, kRuleCount>& rules,
                    const SignalSeries& strategy, std::span<const std::int64_t> open_times) {
    const Reach reach(open_times, closes.size(), horizon_);
    for (size_t r = 0; r <= kRuleCount; ++r)
        add_series(buys_[r], sells_[r], closes, r < kRuleCount ? rules[r] : strategy, horizon_, reach, precision_);
    // Every candle counts as a buy (and, in board(), as a sell): one set of changes, two
    // ways of scoring it.
    if (precision_ == ChangePrecision::Exact)
        baseline_.exact.reserve(baseline_.exact.size() + closes.size());
    else
        baseline_.compact.reserve(baseline_.compact.size() + closes.size());
    for (size_t i = 0; i < closes.size(); ++i) {
        const double change = forward_change(closes, i, horizon_, reach);
        if (std::isnan(change)) continue;
        ++baseline_.score.count;
        add_change(baseline_, change, 1, precision_);
    }
    candles_ += static_cast<std::int64_t>(closes.size());
}

void ScorePool::merge(const ScorePool& other) {
    for (size_t r = 0; r <= kRuleCount; ++r) {
        merge_tally(buys_[r], other.buys_[r]);
        merge_tally(sells_[r], other.sells_[r]);
    }
    merge_tally(baseline_, other.baseline_);
    candles_ += other.candles_;
}

Scoreboard ScorePool::board(const std::array<bool, kRuleCount>& enabled) {
    Scoreboard board;
    board.horizon = horizon_;
    board.rows.reserve(kRuleCount + 1);
    for (size_t r = 0; r <= kRuleCount; ++r)
        board.rows.push_back({row_name(r), r < kRuleCount ? enabled[r] : true, finish(buys_[r]), finish(sells_[r])});
    const DirectionScore as_buys = finish(baseline_);
    DirectionScore as_sells = as_buys;
    as_sells.hits = as_buys.scored - as_buys.hits - as_buys.flats;
    board.baseline = {"All candles", true, as_buys, as_sells};
    return board;
}

Scoreboard score_signals(const std::vector<double>& closes, const std::array<SignalSeries, kRuleCount>& rules,
                         const SignalSeries& strategy, const std::array<bool, kRuleCount>& enabled, int horizon) {
    ScorePool pool(horizon);
    pool.add(closes, rules, strategy);
    return pool.board(enabled);
}

std::vector<double> follow_markers(const std::vector<double>& closes, const SignalSeries& strategy) {
    std::vector<double> curve(closes.size(), 0.0);
    double growth = 1.0;  // of the money, since candle 0
    bool in = false;
    for (size_t i = 1; i < closes.size(); ++i) {
        if (in && usable(closes[i - 1]) && usable(closes[i])) growth *= closes[i] / closes[i - 1];
        curve[i] = (growth - 1.0) * 100.0;
        const int v = i < strategy.size() ? strategy[i] : 0;
        if (v != 0 && v != strategy[i - 1]) in = v > 0;  // a marker: buy enters, sell leaves
    }
    return curve;
}

std::vector<double> own_change(const std::vector<double>& closes) {
    std::vector<double> out(closes.size(), kNoValue);
    const auto first = std::find_if(closes.begin(), closes.end(), usable);
    if (first == closes.end()) return out;
    for (size_t i = static_cast<size_t>(first - closes.begin()); i < closes.size(); ++i)
        if (usable(closes[i])) out[i] = (closes[i] - *first) / *first * 100.0;
    return out;
}

ScoreboardSnapshot make_scoreboard_snapshot(const std::string& pair, const std::string& time_frame,
                                            const std::vector<std::int64_t>& times, const std::vector<double>& closes,
                                            const std::array<SignalSeries, kRuleCount>& rules,
                                            const SignalSeries& strategy, const std::array<bool, kRuleCount>& enabled) {
    ScoreboardSnapshot s;
    s.pair = pair;
    s.time_frame = time_frame;
    s.times = times;
    s.closes = closes;
    for (int h : kScoreHorizons) s.boards.push_back(score_signals(closes, rules, strategy, enabled, h));
    s.strategy_curve = follow_markers(closes, strategy);
    s.hold_curve = own_change(closes);
    return s;
}
