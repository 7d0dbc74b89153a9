#pragma once
// Building blocks shared by the indicators and the rule engine. Every step object
// computes one position at a time, for i = 0, 1, 2, ... in order, reading its inputs
// only at positions up to i (the steps that sum windows read a few positions ahead,
// and say that their inputs must be whole series). An indicator function runs its
// step over the series; the per-pair analysis runs the steps of many indicators side
// by side in one loop, so that their dependency chains overlap in the processor and
// every series is walked once. Either way a step does the same arithmetic, so both
// give the same bits. Steps are always inlined: a step left as a call keeps its state
// in memory, and the loops that run many of them side by side become several times
// slower.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "indicators/series.h"

// Runs each step over positions 0 .. n-1, all steps at one position before the next.
template <class... Steps>
void run_steps(size_t n, Steps&... steps) {
    for (size_t i = 0; i < n; ++i) (steps(i), ...);
}

// The last positions of a series that a step produces and a later step reads back:
// position i lives in slot i mod the capacity, a power of two of at least `keep`.
// Only positions 0 .. length-1 are ever written, so no more than `length` of them can
// be kept: a look-back longer than the series (a period from the options can be
// anything up to the largest int) costs what the series needs, not what it says.
class Ring {
public:
    Ring(size_t keep, size_t length)
        : slots_(std::bit_ceil(std::max<size_t>(std::min(keep, length), 1))), mask_(slots_.size() - 1) {}

    double& operator[](size_t i) { return slots_[i & mask_]; }
    double operator[](size_t i) const { return slots_[i & mask_]; }

    // What a reading step holds: stays valid while the ring lives.
    struct View {
        const double* values;
        size_t mask;
        double operator[](size_t i) const { return values[i & mask]; }
    };
    View view() const { return {slots_.data(), mask_}; }

private:
    Series slots_;
    size_t mask_;
};

// A ring whose kept positions also lie side by side in memory: every value is stored
// twice, in slot i mod the capacity and in the slot one capacity further on, so that
// any run of consecutive positions still kept is one plain array (run(start)). Keeps
// at least `keep` of the positions 0 .. length-1 (see Ring).
class MirroredRing {
public:
    MirroredRing(size_t keep, size_t length)
        : capacity_(std::bit_ceil(std::max<size_t>(std::min(keep, length), 1))),
          mask_(capacity_ - 1),
          slots_(2 * capacity_) {}

    void set(size_t i, double v) {
        slots_[i & mask_] = v;
        slots_[(i & mask_) + capacity_] = v;
    }
    // Positions start, start + 1, ... as long as they are kept.
    const double* run(size_t start) const { return slots_.data() + (start & mask_); }

private:
    size_t capacity_, mask_;
    Series slots_;
};

// Window sums as the definitions take them: each window added oldest to newest, since
// the last bits of a sum depend on the order of its additions and decide rules at
// exact ties. One window's additions form one chain that cannot overlap; kWindowBatch
// consecutive windows summed side by side, two to a vector register (each lane one
// window, added in its own order), cost about what one costs.
inline constexpr size_t kWindowBatch = 8;

// Two doubles that add, subtract and multiply lane by lane, each lane exactly as a
// double would.
using Lanes = double __attribute__((vector_size(2 * sizeof(double))));

[[gnu::always_inline]] inline Lanes load_lanes(const double* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// sums[k] = x[k] + x[k + 1] + ... + x[k + w - 1], added in that order, for k < K
// (K = 1 or even).
template <size_t K>
[[gnu::always_inline]] inline void window_sums(const double* x, size_t w, double* sums) {
    if constexpr (K == 1) {
        double s = 0.0;
        for (size_t j = 0; j < w; ++j) s += x[j];
        sums[0] = s;
    } else {
        static_assert(K % 2 == 0);
        Lanes s[K / 2] = {};
        for (size_t j = 0; j < w; ++j)
            for (size_t v = 0; v < K / 2; ++v) s[v] += load_lanes(x + j + 2 * v);
        std::memcpy(sums, s, sizeof s);
    }
}

// Steps read their input through `In`: a plain pointer to a whole series, or a
// Ring::View that keeps at least the step's look-back.

// The simple moving average as a running sum: a NaN input empties the sum, the value
// leaving the window is subtracted after the output is taken.
template <class In = const double*>
class SmaStep {
public:
    SmaStep(In in, size_t period) : in_(in), period_(period) {}

    [[gnu::always_inline]] double operator()(size_t i) { return window_sum(i) / static_cast<double>(period_); }

    // The sum that position i's average divides by the period, NaN where there is no
    // average. For callers that need only some of the averages: a division is dear.
    [[gnu::always_inline]] double window_sum(size_t i) {
        const double x = in_[i];
        if (std::isnan(x)) {
            sum_ = 0.0;
            ++nan_count_;
            return kNaN;
        }
        sum_ += x;
        if (i + 1 - nan_count_ < period_) return kNaN;
        const double out = sum_;
        const double leaving = in_[i + 1 - period_];
        if (!std::isnan(leaving)) sum_ -= leaving;
        return out;
    }

    size_t period() const { return period_; }

private:
    In in_;
    size_t period_;
    double sum_ = 0.0;
    size_t nan_count_ = 0;
};

// Exponential smoothing seeded from the simple average; the simple average also
// decides which positions have no value.
//
// Once seeded, the average matters again only at a NaN input (no value, and its sum
// starts afresh) or after an infinite one (which enters its sum and can leave the
// smoothing NaN); finite inputs leave it with a value. So in between its running sum
// is left behind, and with the whole input at hand it is brought up to date when it
// has to decide again. A ring keeps too little input for that; over a ring the average
// runs at every position unless the producer promises finite values of moderate size
// (NaN allowed) with `finite_input`.
template <class In = const double*>
class EmaStep {
public:
    EmaStep(In in, size_t period, double multiplier, bool finite_input = false)
        : in_(in), sma_(in, period), mult_(multiplier), skip_average_(std::is_pointer_v<In> || finite_input) {}

    [[gnu::always_inline]] double operator()(size_t i) {
        if (skip_average_ && !std::isnan(prev_)) {
            const double x = in_[i];
            if (std::isfinite(x)) {
                prev_ = prev_ + mult_ * (x - prev_);
                return prev_;
            }
        }
        // An infinite input, or a smoothing that an infinite value turned into NaN: the
        // average decides again, from an up-to-date sum (a NaN input empties it anyway).
        if constexpr (std::is_pointer_v<In>) {
            if (behind_from_ < i && !std::isnan(in_[i])) catch_up(i);
        }
        const double sum = sma_.window_sum(i);
        if (std::isnan(sum))
            prev_ = kNaN;
        else if (std::isnan(prev_))
            prev_ = sum / static_cast<double>(sma_.period());
        else
            prev_ = prev_ + mult_ * (in_[i] - prev_);
        behind_from_ = i + 1;
        return prev_;
    }

private:
    // Rare, and kept out of line so that the common path stays small enough to inline.
    [[gnu::cold, gnu::noinline]] void catch_up(size_t i) {
        for (size_t j = behind_from_; j < i; ++j) sma_.window_sum(j);
    }

    In in_;
    SmaStep<In> sma_;
    double mult_;
    bool skip_average_;
    double prev_ = kNaN;
    size_t behind_from_ = 0;  // the first position the average has not seen
};

inline double ema_multiplier(int period) {
    return 2.0 / (static_cast<double>(period) + 1.0);
}

// Reductions for sliding windows and running extremes. The extremes are exact whatever
// the order they are taken in, and replace only with a strictly smaller (greater)
// argument, so a NaN first argument stays and a NaN second one is passed over. Over a
// sliding window that says nothing useful about NaN entries: callers with NaN rules
// handle them. There is no sliding sum: a sum's last bits depend on the order of its
// additions, and the definitions add each window oldest to newest (see
// window_deviations and MfiStep).
struct MinOp {
    double operator()(double a, double b) const { return b < a ? b : a; }
};
struct MaxOp {
    double operator()(double a, double b) const { return b > a ? b : a; }
};

// op over in[i - w + 1 .. i], meaningful for i >= w - 1, in constant time per position
// (van Herk / Gil-Werman): the input is cut into blocks of w, and each window is the
// suffix of one block joined with the prefix of the next. The suffixes of a block are
// taken when the block is complete, which is before any window needs them. `length`
// is the number of positions it will be run over: a window longer than that is never
// complete, and its suffixes are never taken.
template <class Op, class In = const double*>
class SlidingStep {
public:
    SlidingStep(In in, size_t w, size_t length) : in_(in), w_(w), suffix_(w <= length ? w : 0) {}

    [[gnu::always_inline]] double operator()(size_t i) {
        const Op op;
        prefix_ = in_block_ == 0 ? in_[i] : op(prefix_, in_[i]);
        if (in_block_ + 1 < w_) {
            // The window starts one block back at the offset after i's.
            const double out = i + 1 >= w_ ? op(suffix_[in_block_ + 1], prefix_) : kNaN;
            ++in_block_;
            return out;
        }
        const size_t start = i + 1 - w_;
        size_t j = w_ - 1;
        suffix_[j] = in_[start + j];
        while (j-- > 0) suffix_[j] = op(in_[start + j], suffix_[j + 1]);
        in_block_ = 0;
        return prefix_;
    }

private:
    In in_;
    size_t w_;
    Series suffix_;
    size_t in_block_ = 0;
    double prefix_ = 0.0;
};
