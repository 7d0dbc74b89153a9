#include "signals/scoreboard.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "signals/report.h"

namespace {

constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

bool usable(double close) {
    return close > 0 && close < std::numeric_limits<double>::infinity();  // NaN fails both
}

using Tally = ScorePool::Tally;

// The bins of ChangePrecision::Compact, on each side of the bin of no change: widths
// and how far they reach, then one bin for everything beyond.
struct BinBand {
    double width, from, reach;
    int first;  // bins of the side before this band's
    int count;
};
constexpr int band_bins(double width, double from, double reach) {
    return static_cast<int>((reach - from) / width + 0.5);
}
constexpr BinBand kBands[] = {
    {0.0001, 0, 1, 0, band_bins(0.0001, 0, 1)},
    {0.001, 1, 10, band_bins(0.0001, 0, 1), band_bins(0.001, 1, 10)},
    {0.01, 10, 100, band_bins(0.0001, 0, 1) + band_bins(0.001, 1, 10), band_bins(0.01, 10, 100)},
    {0.1, 100, 1000, band_bins(0.0001, 0, 1) + band_bins(0.001, 1, 10) + band_bins(0.01, 10, 100),
     band_bins(0.1, 100, 1000)},
};
constexpr int kSideBins = kBands[3].first + kBands[3].count + 1;      // the last one: beyond the reach
constexpr size_t kBinCount = 2 * static_cast<size_t>(kSideBins) + 1;  // the middle one: exactly no change
constexpr size_t kGroupShift = 8;                                     // bins per group: 256
constexpr size_t kGroupCount = (kBinCount >> kGroupShift) + 1;

std::uint32_t bin_of(double change) {
    if (change == 0) return kSideBins;
    const double a = std::abs(change);
    int k = kSideBins - 1;  // beyond the last band
    for (const BinBand& band : kBands)
        if (a < band.reach) {
            k = band.first + std::min(static_cast<int>((a - band.from) * (1 / band.width)), band.count - 1);
            break;
        }
    const int side = change > 0 ? 1 : -1;  // a choice, not a jump: the sign of a change is anyone's guess
    return static_cast<std::uint32_t>(kSideBins + side * (1 + k));
}

// The middle of a bin (the last band's reach for the bins beyond it).
double bin_value(size_t bin) {
    if (bin == static_cast<size_t>(kSideBins)) return 0;
    const bool up = bin > static_cast<size_t>(kSideBins);
    const int k = up ? static_cast<int>(bin) - kSideBins - 1 : kSideBins - 1 - static_cast<int>(bin);
    double v = kBands[3].reach;
    for (const BinBand& band : kBands)
        if (k < band.first + band.count) {
            v = band.from + (k - band.first + 0.5) * band.width;
            break;
        }
    return up ? v : -v;
}

// The change ahead of every candle and, for ChangePrecision::Compact, its bin.
struct Ahead {
    std::vector<double> change;  // NaN: none
    std::vector<std::uint32_t> bin;
};

}  // namespace

struct ScoreScratch::Buffers {
    std::vector<Ahead> ahead;               // one per pool
    std::vector<std::uint32_t> ups, downs;  // the candles a series turned at
    // A median's bins and groups of bins: allocated at the first median of a compact
    // pool, and all zero again after each.
    std::vector<std::uint32_t> bins, groups;
};

ScoreScratch::ScoreScratch() : buffers_(std::make_unique<Buffers>()) {}
ScoreScratch::~ScoreScratch() = default;
ScoreScratch::ScoreScratch(ScoreScratch&&) noexcept = default;
ScoreScratch& ScoreScratch::operator=(ScoreScratch&&) noexcept = default;

namespace {

// Adds the changes ahead of `k` candles, the j-th being index(j). A signal without a
// change counts as a signal all the same (count_all); the baseline counts changes only.
// Worked on local copies, one tally at a time: a store into the kept changes could
// otherwise alias the counts, and no jump depends on the change (a hit is a coin toss).
template <class Index>
void add_changes(Tally& t, const Ahead& a, size_t k, Index index, int direction, ChangePrecision precision,
                 bool count_all) {
    int scored = 0, flats = 0, hits = 0;
    double sum = t.sum;
    const bool up = direction > 0;
    auto each = [&](auto* out) {
        for (size_t j = 0; j < k; ++j) {
            const size_t i = index(j);
            const double c = a.change[i];
            const bool ok = !std::isnan(c);
            if constexpr (std::is_same_v<decltype(*out), double&>)
                out[scored] = c;
            else
                out[scored] = a.bin[i];
            scored += ok;
            sum += ok ? c : 0.0;  // adding nothing leaves the sum as it was
            flats += ok & (c == 0);
            hits += ok & (c != 0) & ((c > 0) == up);
        }
    };
    if (precision == ChangePrecision::Exact) {
        const size_t start = t.exact.size();
        t.exact.resize(start + k);
        each(t.exact.data() + start);
        t.exact.resize(start + static_cast<size_t>(scored));
    } else {
        const size_t start = t.compact.size();
        t.compact.resize(start + k);
        each(t.compact.data() + start);
        t.compact.resize(start + static_cast<size_t>(scored));
    }
    t.score.count += count_all ? static_cast<int>(k) : scored;
    t.score.scored += scored;
    t.score.flats += flats;
    t.score.hits += hits;
    t.sum = sum;
}

void count_bins(std::vector<std::uint32_t>& bins, const std::vector<std::uint32_t>& list) {
    if (list.empty()) return;
    if (bins.empty()) bins.assign(kBinCount, 0);
    for (std::uint32_t b : list) ++bins[b];
}

void merge_tally(Tally& into, const Tally& from, ChangePrecision precision) {
    into.score.count += from.score.count;
    into.score.scored += from.score.scored;
    into.score.hits += from.score.hits;
    into.score.flats += from.score.flats;
    into.sum += from.sum;
    if (precision == ChangePrecision::Exact) {
        into.exact.insert(into.exact.end(), from.exact.begin(), from.exact.end());
        return;
    }
    if (!from.exact.empty() && into.bins.empty()) into.bins.assign(kBinCount, 0);
    for (double c : from.exact) ++into.bins[bin_of(c)];
    count_bins(into.bins, from.compact);
    if (from.bins.empty()) return;
    if (into.bins.empty()) into.bins.assign(kBinCount, 0);
    for (size_t b = 0; b < kBinCount; ++b) into.bins[b] += from.bins[b];
}

// The middle of the values, the mean of the middle two for an even count; reorders them.
double median_of(std::vector<double>& v) {
    const size_t mid = v.size() / 2;
    const auto at = v.begin() + static_cast<std::ptrdiff_t>(mid);
    std::nth_element(v.begin(), at, v.end());
    double median = *at;
    if (v.size() % 2 == 0) median = (median + *std::max_element(v.begin(), at)) / 2;
    return median;
}

// The median of `n` changes whose k-th smallest (k from 0) `kth` finds.
template <class Kth>
double middle(std::uint64_t n, Kth kth) {
    if (n == 0) return kNoValue;
    return n % 2 ? kth(n / 2) : (kth(n / 2 - 1) + kth(n / 2)) / 2;
}

// The median of a list of bins, counted in the scratch's bins and groups of bins (a
// pair's few hundred thousand changes need not sweep every bin), then cleared.
double listed_median(const std::vector<std::uint32_t>& list, ScoreScratch::Buffers& scratch) {
    std::vector<std::uint32_t>& bins = scratch.bins;
    std::vector<std::uint32_t>& groups = scratch.groups;
    if (bins.empty()) {
        bins.assign(kBinCount, 0);
        groups.assign(kGroupCount, 0);
    }
    for (std::uint32_t b : list) {
        ++bins[b];
        ++groups[b >> kGroupShift];
    }
    const double median = middle(list.size(), [&](std::uint64_t k) {
        std::uint64_t below = 0;
        size_t g = 0;
        while (below + groups[g] <= k) below += groups[g++];
        size_t b = g << kGroupShift;
        while (below + bins[b] <= k) below += bins[b++];
        return bin_value(b);
    });
    for (std::uint32_t b : list) bins[b] = groups[b >> kGroupShift] = 0;
    return median;
}

double counted_median(const std::vector<std::uint32_t>& bins) {
    std::uint64_t n = 0;
    for (std::uint32_t c : bins) n += c;
    return middle(n, [&](std::uint64_t k) {
        std::uint64_t below = 0;
        size_t b = 0;
        while (below + bins[b] <= k) below += bins[b++];
        return bin_value(b);
    });
}

DirectionScore finish(Tally& t, ScoreScratch::Buffers& scratch) {
    DirectionScore score = t.score;
    if (score.scored == 0) {
        score.mean_change = score.median_change = kNoValue;
        return score;
    }
    score.mean_change = t.sum / static_cast<double>(score.scored);
    if (!t.bins.empty()) {
        count_bins(t.bins, t.compact);
        t.compact.clear();
        score.median_change = counted_median(t.bins);
    } else if (!t.compact.empty()) {
        score.median_change = listed_median(t.compact, scratch);
    } else {
        score.median_change = median_of(t.exact);
    }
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
    // The percent change from each candle to the one `horizon` later into `out` (as long
    // as `closes`); NaN when either close is not a positive finite number or the later
    // candle is not there (yet, or within reach). Without a jump per candle, so that the
    // loop runs several candles at once.
    void changes(const std::vector<double>& closes, std::vector<double>& out) const {
        const size_t n = closes.size(), h = static_cast<size_t>(horizon_);
        const size_t last = n > h ? n - h : 0;  // candles with one `horizon` later
        const double* c = closes.data();
        double* o = out.data();
        const std::int64_t span = step_ * horizon_;
        for (size_t i = 0; i < last; ++i) {
            const bool ok = usable(c[i]) & usable(c[i + h]) & (times_.empty() || times_[i + h] - times_[i] == span);
            o[i] = ok ? (c[i + h] - c[i]) / c[i] * 100.0 : kNoValue;
        }
        for (size_t i = last; i < n; ++i) o[i] = kNoValue;
    }

private:
    std::span<const std::int64_t> times_;
    int horizon_;
    std::int64_t step_ = 0;
};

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
    ScoreScratch scratch;
    add_to_each(std::span<ScorePool>(this, 1), scratch, closes, rules, strategy, open_times);
}

void ScorePool::add_to_each(std::span<ScorePool> pools, ScoreScratch& scratch, const std::vector<double>& closes,
                            const std::array<SignalSeries, kRuleCount>& rules, const SignalSeries& strategy,
                            std::span<const std::int64_t> open_times) {
    // The change ahead of every candle (and its bin), once per pool: the baseline counts
    // each, and every series' turns read theirs from it.
    std::vector<Ahead>& ahead = scratch.buffers_->ahead;
    const size_t n = closes.size();
    ahead.resize(std::max(ahead.size(), pools.size()));
    for (size_t p = 0; p < pools.size(); ++p) {
        const Reach reach(open_times, n, pools[p].horizon_);
        Ahead& a = ahead[p];
        a.change.resize(n);
        reach.changes(closes, a.change);
        a.bin.assign(pools[p].precision_ == ChangePrecision::Compact ? n : 0, 0);
        for (size_t i = 0; i < a.bin.size(); ++i)
            if (!std::isnan(a.change[i])) a.bin[i] = bin_of(a.change[i]);
    }
    // The turns to +1 and to -1 of each series, listed without a jump per candle (a turn
    // comes at random), then scored into one tally at a time.
    std::vector<std::uint32_t>& ups = scratch.buffers_->ups;
    std::vector<std::uint32_t>& downs = scratch.buffers_->downs;
    ups.resize(n);
    downs.resize(n);
    for (size_t r = 0; r <= kRuleCount; ++r) {
        const SignalSeries& series = r < kRuleCount ? rules[r] : strategy;
        const size_t count = std::min(series.size(), n);
        size_t up = 0, down = 0;
        for (size_t i = 1; i < count; ++i) {
            const int v = series[i], turned = v != series[i - 1];
            ups[up] = downs[down] = static_cast<std::uint32_t>(i);
            up += static_cast<size_t>(turned & (v > 0));
            down += static_cast<size_t>(turned & (v < 0));
        }
        for (size_t p = 0; p < pools.size(); ++p) {
            ScorePool& pool = pools[p];
            add_changes(
                pool.buys_[r], ahead[p], up, [&ups](size_t j) { return ups[j]; }, 1, pool.precision_, true);
            add_changes(
                pool.sells_[r], ahead[p], down, [&downs](size_t j) { return downs[j]; }, -1, pool.precision_, true);
        }
    }
    // Every candle counts as a buy (and, in board(), as a sell): one set of changes, two
    // ways of scoring it.
    for (size_t p = 0; p < pools.size(); ++p) {
        ScorePool& pool = pools[p];
        add_changes(
            pool.baseline_, ahead[p], n, [](size_t j) { return j; }, 1, pool.precision_, false);
        pool.candles_ += static_cast<std::int64_t>(n);
    }
}

void ScorePool::clear() {
    auto reset = [](Tally& t) {
        t.score = {};
        t.sum = 0;
        t.exact.clear();
        t.compact.clear();
        t.bins.clear();
    };
    for (Tally& t : buys_) reset(t);
    for (Tally& t : sells_) reset(t);
    reset(baseline_);
    candles_ = 0;
}

void ScorePool::merge(const ScorePool& other) {
    for (size_t r = 0; r <= kRuleCount; ++r) {
        merge_tally(buys_[r], other.buys_[r], precision_);
        merge_tally(sells_[r], other.sells_[r], precision_);
    }
    merge_tally(baseline_, other.baseline_, precision_);
    candles_ += other.candles_;
}

Scoreboard ScorePool::board(const std::array<bool, kRuleCount>& enabled) {
    ScoreScratch scratch;
    return board(enabled, scratch);
}

Scoreboard ScorePool::board(const std::array<bool, kRuleCount>& enabled, ScoreScratch& scratch) {
    ScoreScratch::Buffers& buffers = *scratch.buffers_;
    Scoreboard board;
    board.horizon = horizon_;
    board.rows.reserve(kRuleCount + 1);
    for (size_t r = 0; r <= kRuleCount; ++r)
        board.rows.push_back(
            {row_name(r), r < kRuleCount ? enabled[r] : true, finish(buys_[r], buffers), finish(sells_[r], buffers)});
    const DirectionScore as_buys = finish(baseline_, buffers);
    DirectionScore as_sells = as_buys;
    as_sells.hits = as_buys.scored - as_buys.hits - as_buys.flats;
    board.baseline = {"All candles", true, as_buys, as_sells};
    return board;
}

std::vector<ScorePool> pools_at_score_horizons(ChangePrecision precision) {
    std::vector<ScorePool> pools;
    pools.reserve(kScoreHorizons.size());
    for (int h : kScoreHorizons) pools.emplace_back(h, precision);
    return pools;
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
    std::vector<ScorePool> pools = pools_at_score_horizons();
    ScoreScratch scratch;
    ScorePool::add_to_each(pools, scratch, closes, rules, strategy);
    for (ScorePool& pool : pools) s.boards.push_back(pool.board(enabled, scratch));
    s.strategy_curve = follow_markers(closes, strategy);
    s.hold_curve = own_change(closes);
    return s;
}
