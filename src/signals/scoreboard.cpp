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

// Collects the changes of one direction, then sums them up.
struct Tally {
    DirectionScore score;
    std::vector<double> changes;

    void add(double change, int direction) {
        ++score.scored;
        changes.push_back(change);
        if (change == 0)
            ++score.flats;
        else if ((change > 0) == (direction > 0))
            ++score.hits;
    }

    DirectionScore finish() {
        if (changes.empty()) {
            score.mean_change = score.median_change = kNoValue;
            return score;
        }
        double sum = 0;
        for (double c : changes) sum += c;
        score.mean_change = sum / static_cast<double>(changes.size());
        const size_t mid = changes.size() / 2;
        std::nth_element(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(mid), changes.end());
        double median = changes[mid];
        if (changes.size() % 2 == 0)
            median =
                (median + *std::max_element(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(mid))) / 2;
        score.median_change = median;
        return score;
    }
};

// Percent change from candle n to n + horizon; NaN when either close is unusable or
// the later candle is not there yet.
double forward_change(const std::vector<double>& closes, size_t n, int horizon) {
    const size_t later = n + static_cast<size_t>(horizon);
    if (later >= closes.size() || !usable(closes[n]) || !usable(closes[later])) return kNoValue;
    return (closes[later] - closes[n]) / closes[n] * 100.0;
}

SeriesScore score_series(const std::string& name, bool enabled, const std::vector<double>& closes,
                         const SignalSeries& series, int horizon) {
    Tally buys, sells;
    const size_t n = std::min(series.size(), closes.size());
    for (size_t i = 1; i < n; ++i) {
        const int v = series[i];
        if (v == 0 || v == series[i - 1]) continue;  // not a turn to +1 or -1
        Tally& t = v > 0 ? buys : sells;
        ++t.score.count;
        const double change = forward_change(closes, i, horizon);
        if (!std::isnan(change)) t.add(change, v);
    }
    return {name, enabled, buys.finish(), sells.finish()};
}

}  // namespace

double DirectionScore::hit_share() const {
    const int decided = hits + misses();
    return decided > 0 ? 100.0 * hits / decided : kNoValue;
}

Scoreboard score_signals(const std::vector<double>& closes, const std::array<SignalSeries, kRuleCount>& rules,
                         const SignalSeries& strategy, const std::array<bool, kRuleCount>& enabled, int horizon) {
    Scoreboard board;
    board.horizon = horizon;
    board.rows.reserve(kRuleCount + 1);
    for (size_t r = 0; r < kRuleCount; ++r)
        board.rows.push_back(score_series("R" + std::to_string(r + 1) + " " + rule_name(static_cast<int>(r) + 1),
                                          enabled[r], closes, rules[r], horizon));
    board.rows.push_back(score_series("Strategy", true, closes, strategy, horizon));

    // Every candle counts as a buy and as a sell: one set of changes, two ways of scoring it.
    Tally up;
    up.changes.reserve(closes.size());
    for (size_t i = 0; i < closes.size(); ++i) {
        const double change = forward_change(closes, i, horizon);
        if (std::isnan(change)) continue;
        ++up.score.count;
        up.add(change, 1);
    }
    const DirectionScore as_buys = up.finish();
    DirectionScore as_sells = as_buys;
    as_sells.hits = as_buys.scored - as_buys.hits - as_buys.flats;
    board.baseline = {"All candles", true, as_buys, as_sells};
    return board;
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
