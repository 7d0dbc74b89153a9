/*
 * Compares the latest stretch of closing prices with stored templates of chart patterns and sends
 * a message for the best match. pattern_AI asks pattern_matches, which cuts the window and scores
 * the wanted patterns through pattern_resemblance; there window and templates are scaled to a top
 * of 1 and correlated, and a score above the minimum is lowered by a penalty drawn from the
 * window's own shape. A match must still beat the minimum after that. The code keeps no changing
 * state between calls.
 */
#include "patterns/pattern_matcher.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "patterns/pattern_report.h"

namespace {

// Minimum window length the matcher works with.
constexpr int kMinWindow = 21;

// How a pattern's correlation is corrected once it beats the minimum.
enum class Rule { head, inverse_head, equal_maxima, equal_minima, flag, inverse_flag };

// `key_points` is the number of segments point_maker cuts the window into; the two flag rules do
// not use it.
struct PatternInfo {
    const char* name;
    int key_points;
    Rule rule;
};

// The position in this table is also the index into the template bank given to pattern_matches, so
// reordering or inserting rows would pair names with other patterns' templates.
constexpr PatternInfo kPatterns[] = {
    {"head_and_shoulder", 3, Rule::head},
    {"double_top", 2, Rule::equal_maxima},
    {"triple_top", 3, Rule::equal_maxima},
    {"inv_head_and_shoulder", 3, Rule::inverse_head},
    {"double_bottom", 2, Rule::equal_minima},
    {"triple_bottom", 3, Rule::equal_minima},
    {"flag", 3, Rule::flag},
    {"inv_flag", 3, Rule::inverse_flag},
    {"flag2", 3, Rule::flag},
    {"inv_flag2", 3, Rule::inverse_flag},
};

// Writes into the caller's buffer so that a loop over many templates reuses its memory. With k = 1
// the largest value becomes 1: {50, 100} gives {0.5, 1}.
void scale_into(const std::vector<double>& v, double k, std::vector<double>& out) {
    const double top = v.empty() ? 1.0 : *std::max_element(v.begin(), v.end());
    out.resize(v.size());
    for (size_t i = 0; i < v.size(); ++i) out[i] = v[i] * k / top;
}

std::vector<double> scaled(const std::vector<double>& v, double k) {
    std::vector<double> out;
    scale_into(v, k, out);
    return out;
}

// Looks for a neighbouring pair that differs; an empty or one-element sequence counts as constant.
bool constant(const std::vector<double>& v) {
    return std::adjacent_find(v.begin(), v.end(), std::not_equal_to<>()) == v.end();
}

double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return sum / static_cast<double>(v.size());
}

double population_stdev(const std::vector<double>& v) {
    if (v.empty()) return 0;
    const double m = mean(v);
    double ss = 0;
    for (double x : v) ss += (x - m) * (x - m);
    return std::sqrt(ss / static_cast<double>(v.size()));
}

// Pearson's correlation against one fixed sequence: its mean and spread are worked
// out once, so matching many templates against the same window repeats only the
// template's half of the arithmetic.
class Correlator {
public:
    // Keeps a reference to `b`, not a copy, so the sequence must outlive the correlator and stay
    // unchanged.
    explicit Correlator(const std::vector<double>& b) : b_(b), flat_(b.size() < 2 || constant(b)) {
        if (flat_) return;
        mb_ = mean(b);
        for (double x : b) sbb_ += (x - mb_) * (x - mb_);
    }

    double co(const std::vector<double>& a) const {
        // A flat sequence has no spread to divide by and unequal lengths cannot be paired, so the
        // result is NaN, which fails each comparison in pattern_resemblance.
        if (flat_ || a.size() != b_.size() || constant(a)) return std::numeric_limits<double>::quiet_NaN();
        const double ma = mean(a);
        double sab = 0, saa = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            sab += (a[i] - ma) * (b_[i] - mb_);
            saa += (a[i] - ma) * (a[i] - ma);
        }
        // Rounding can carry the quotient slightly past 1 or -1, hence the clamp.
        return std::clamp(sab / std::sqrt(saa * sbb_), -1.0, 1.0);
    }

private:
    const std::vector<double>& b_;
    bool flat_;
    double mb_ = 0, sbb_ = 0;
};

// Peaks (or troughs) of equal height cost little; a spread beyond 1 % of the window's
// top costs half the score.
double equal_spread_penalty(const std::vector<double>& points) {
    // The points come from a window scaled to a top of 1, so the spread is a fraction of that top.
    // Peaks {1, 0.992} give 0.004 and cost 20 * 0.004 = 0.08; {1, 0.984} give 0.008 and cost 0.1;
    // {1, 0.97} give 0.015 and cost 0.5.
    const double s = population_stdev(points);
    if (s > 0.01) return 0.5;
    if (s > 0.005) return 0.1;
    if (s < 0.005) return 20 * s;
    return 0;
}

// The middle point must stand out beyond both outer ones; `sign` is +1 for a head
// above its shoulders and -1 for a head below them.
double head_penalty(const std::vector<double>& m, double sign) {
    // point_maker leaves out empty segments, so fewer than three points can arrive; then nothing
    // is deducted. Maxima {0.95, 1, 0.96} cost nothing, while {0.95, 0.94, 0.90} cost 0.1 because
    // the middle falls short of one neighbour.
    if (m.size() != 3) return 0;
    const bool below_first = sign * m[1] < sign * m[0];
    const bool below_third = sign * m[1] < sign * m[2];
    if (below_first && below_third) return 0.5;
    return below_first || below_third ? 0.1 : 0;
}

// A flag's second half must stay in the upper half of the range and above the first
// half's low; `sign` mirrors the test for the inverse flags.
double flag_penalty(const std::vector<double>& bb, double sign) {
    const size_t h = std::min(static_cast<size_t>(round_half_even(bb.size() / 2.0)), bb.size());
    // With an empty half there is no low to compare, and `low` dereferences its first element.
    if (h == 0 || h == bb.size()) return 0.5;
    auto low = [sign](auto first, auto last) {
        double v = sign * *first;
        for (auto it = first; it != last; ++it) v = std::min(v, sign * *it);
        return v;
    };
    const auto [lo, hi] = std::minmax_element(bb.begin(), bb.end());
    const double mid = sign * (*hi + *lo) / 2;
    const double second = low(bb.begin() + h, bb.end());
    // For {0.90, 1, 0.97, 0.98} the halves' lows are 0.90 and 0.97 and the middle of the range is
    // 0.95, so the shape holds and costs 0.1. Even a good flag pays that much.
    return second < low(bb.begin(), bb.begin() + h) || second < mid ? 0.5 : 0.1;
}

double penalty(const PatternInfo& info, const std::vector<double>& bb) {
    switch (info.rule) {
        case Rule::head:
            return head_penalty(point_maker(bb, info.key_points).maxima, 1);
        case Rule::inverse_head:
            return head_penalty(point_maker(bb, info.key_points).minima, -1);
        case Rule::equal_maxima:
            return equal_spread_penalty(point_maker(bb, info.key_points).maxima);
        case Rule::equal_minima:
            return equal_spread_penalty(point_maker(bb, info.key_points).minima);
        case Rule::flag:
            return flag_penalty(bb, 1);
        case Rule::inverse_flag:
            return flag_penalty(bb, -1);
    }
    return 0;
}

}  // namespace

const std::vector<std::string> kPatternNames = [] {
    std::vector<std::string> names;
    for (const auto& p : kPatterns) names.emplace_back(p.name);
    return names;
}();

int pattern_index(const std::string& name) {
    const auto it = std::find(kPatternNames.begin(), kPatternNames.end(), name);
    return it == kPatternNames.end() ? -1 : static_cast<int>(it - kPatternNames.begin());
}

int pattern_key_points(const std::string& name) {
    const int i = pattern_index(name);
    return i < 0 ? 3 : kPatterns[i].key_points;
}

CoResult unit_co_maker(const std::vector<double>& a, const std::vector<double>& b, double k) {
    CoResult r{0, scaled(a, k), scaled(b, k)};
    // Correlates the scaled copies held in the result, so the caller gets exactly the sequences
    // the coefficient was computed from.
    r.co = Correlator(r.bb).co(r.aa);
    return r;
}

KeyPoints point_maker(const std::vector<double>& a, int n) {
    const long len = static_cast<long>(a.size());
    std::vector<std::pair<long, long>> segments;  // [first, last)
    if (n == 2) {
        const long half = round_half_even(0.5 * static_cast<double>(len));
        segments = {{0, half}, {half, len}};
    } else {
        // For 21 values, 0.333 * 21 = 6.993 rounds to 7, giving the ranges [0, 7), [8, 14) and
        // [15, 21).
        const long third = round_half_even(0.333 * static_cast<double>(len));
        segments = {{0, third}, {third + 1, 2 * third}, {2 * third + 1, len}};
    }
    KeyPoints kp;
    for (auto [first, last] : segments) {
        // The clamps and the skip below keep minmax_element away from empty or reversed ranges in
        // very short input, so fewer than `n` points may come back.
        first = std::clamp(first, 0L, len);
        last = std::clamp(last, 0L, len);
        if (first >= last) continue;
        const auto [lo, hi] = std::minmax_element(a.begin() + first, a.begin() + last);
        kp.maxima.push_back(*hi);
        kp.minima.push_back(*lo);
    }
    return kp;
}

double pattern_resemblance(const std::string& name, const std::vector<Template>& templates,
                           const std::vector<double>& window, double min_resemblity) {
    const int index = pattern_index(name);
    if (index < 0) return 0;
    // The same arithmetic as unit_co_maker(t, window, 1) for every template; the
    // window's half and the penalty (which reads the window only) are worked out once.
    const std::vector<double> bb = scaled(window, 1);
    const Correlator correlator(bb);
    std::optional<double> lost;
    std::vector<double> aa;
    double best = 0;  // a NaN score never wins
    for (const auto& t : templates) {
        if (t.size() != window.size()) continue;
        scale_into(t, 1, aa);
        double co = correlator.co(aa);
        // A score at or below the minimum stays uncorrected; it cannot pass the final test in
        // pattern_matches anyway. With a minimum of 0.9 and a penalty of 0.1, 0.95 drops to 0.85.
        if (co > min_resemblity) {
            if (!lost) lost = penalty(kPatterns[index], bb);
            co -= *lost;
        }
        if (co > best) best = co;
    }
    return best;
}

std::vector<PatternMatch> pattern_matches(const std::vector<double>& data, const TemplateBank& all_training,
                                          const std::vector<std::string>& final_pattern_list, double min_resemblity,
                                          int w) {
    const int window_len = std::max(w, kMinWindow);
    // Too few closes for this window: the pair waits for a later pass.
    if (data.size() < static_cast<size_t>(window_len) + 1) return {};
    // The newest close is left out of the window, which is why one more value than the window
    // length is required: with w = 10 the length is 21, and 22 closes give indices 0 to 20.
    const std::vector<double> window(data.end() - 1 - window_len, data.end() - 1);

    std::vector<double> scores;
    for (const auto& name : final_pattern_list) {
        const int index = pattern_index(name);
        const bool known = index >= 0 && static_cast<size_t>(index) < all_training.size();
        // An unknown name or one without templates scores 0 instead of being skipped, so `scores`
        // keeps the same positions as the name list.
        scores.push_back(known ? pattern_resemblance(name, all_training[index], window, min_resemblity) : 0);
    }
    const double best = scores.empty() ? 0 : *std::max_element(scores.begin(), scores.end());
    std::vector<PatternMatch> out;
    if (!(best > min_resemblity)) return out;
    // Exact comparison works because `best` is a copy of one of these scores. Patterns that tie
    // are all reported, in list order.
    for (size_t i = 0; i < scores.size(); ++i)
        if (scores[i] == best) out.push_back({final_pattern_list[i], window_len, best});
    return out;
}

void pattern_AI(const std::string& pair, const std::vector<double>& data, const TemplateBank& all_training,
                const std::vector<std::string>& final_pattern_list, double min_resemblity, int w,
                std::shared_ptr<const CandleSeries> candles) {
    const auto matches = pattern_matches(data, all_training, final_pattern_list, min_resemblity, w);
    if (matches.empty()) return;
    // The series goes along only if its closes equal `data` value for value; otherwise one holding
    // just the closes replaces it, so the message does not show candles that differ from the
    // matched prices.
    if (!candles || candles->closes != data) {
        auto closes_only = std::make_shared<CandleSeries>();
        closes_only->closes = data;
        candles = std::move(closes_only);
    }
    // data.back() is the newest close, the one left out of the window. It exists here, since a
    // match requires at least 22 closes.
    for (const auto& m : matches) send_pattern_message(pair, m.name, m.window, 0, m.resemblance, data.back(), candles);
}
