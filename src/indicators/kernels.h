#pragma once
// Building blocks of the indicator library, and its own: no other library sees the
// lanes and steps, which may change shape with any speed work. Every step object
// computes one position at a time, for i = 0, 1, 2, ... in order, reading its inputs
// only at positions up to i (the steps that sum windows read a few positions ahead,
// and say that their inputs must be whole series). An indicator function runs its
// step over the series; compute_indicators runs the steps of many indicators side
// by side in one loop, so that their dependency chains overlap in the processor and
// every series is walked once. Either way a step does the same arithmetic, so both
// give the same bits.
//
// Positions come in blocks of kBlock, the first block starting at 0. Besides its call
// per position a step may take a pass over the whole block after its positions
// (end_block) for what it derives from its recurrence. Work that does not feed the
// next position (divisions, window sums, element-wise formulas) goes there: plain loops
// over two lanes at a time, with no branch for the processor to guess. A division
// there costs half of one among the recurrences, since the divider takes two lanes at
// once. (Work that feeds the recurrence stays in the call per position: a pass of its
// own ahead of the recurrence costs more than the processor's idle time beside it.)
//
// Steps are always inlined, and own nothing: their rings and buffers come from a
// StepMemory. The compiler keeps a step's running values in registers only while it
// can follow every use of the step. A step left as a call, or one with a member to
// destroy (a std::vector hands the step's address to its destructor), stays in
// memory, every store to a series then reloads its running values, and the loops that
// run many steps side by side become several times slower.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "indicators/series.h"

inline constexpr size_t kBlock = 512;

// A step's pass over the block, for steps that have one.
template <class Step>
[[gnu::always_inline]] inline void step_end_block(Step& step, size_t begin, size_t end) {
    if constexpr (requires { step.end_block(begin, end); }) step.end_block(begin, end);
}

// Runs the steps over positions 0 .. n-1, block by block: all steps at one position
// before the next, then each step's pass over the block.
template <class... Steps>
void run_steps(size_t n, Steps&... steps) {
    for (size_t begin = 0; begin < n; begin += kBlock) {
        const size_t end = std::min(n, begin + kBlock);
        for (size_t i = begin; i < end; ++i) (steps(i), ...);
        (step_end_block(steps, begin, end), ...);
    }
}

// The rings and buffers of steps, freed with the memory. Declare it before the steps
// that use it. The doubles come uninitialised (every step writes a slot before it
// reads it) and from a few large chunks: a short series would spend a tenth of its
// time zeroing and allocating them one by one.
class StepMemory {
public:
    // `count` doubles that stay where they are while the memory lives, at the start of
    // a cache line.
    double* take(size_t count) {
        count = (count + kLine - 1) / kLine * kLine;
        if (count > free_) {
            const size_t size = std::max(count, kChunk);
            chunks_.push_back(std::make_unique_for_overwrite<double[]>(size + kLine));
            const auto start = reinterpret_cast<std::uintptr_t>(chunks_.back().get());
            next_ = chunks_.back().get() + (kLine - start / sizeof(double) % kLine) % kLine;
            free_ = size;
        }
        double* taken = next_;
        next_ += count;
        free_ -= count;
        return taken;
    }

private:
    static constexpr size_t kLine = 64 / sizeof(double);
    static constexpr size_t kChunk = 4096;  // doubles: what the analysis takes with the usual periods
    std::vector<std::unique_ptr<double[]>> chunks_;
    double* next_ = nullptr;
    size_t free_ = 0;
};

// The last positions of a series that a step produces and a later step reads back:
// position i lives in slot i mod the capacity, a power of two of at least `keep`.
// Only positions 0 .. length-1 are ever written, so no more than `length` of them can
// be kept: a look-back longer than the series (a period from the options can be
// anything up to the largest int) costs what the series needs, not what it says.
class Ring {
public:
    [[gnu::always_inline]] Ring(StepMemory& memory, size_t keep, size_t length)
        : mask_(std::bit_ceil(std::max<size_t>(std::min(keep, length), 1)) - 1), slots_(memory.take(mask_ + 1)) {}

    double& operator[](size_t i) { return slots_[i & mask_]; }
    double operator[](size_t i) const { return slots_[i & mask_]; }

    // What a reading step holds.
    struct View {
        const double* values;
        size_t mask;
        double operator[](size_t i) const { return values[i & mask]; }
    };
    View view() const { return {slots_, mask_}; }

private:
    size_t mask_;
    double* slots_;
};

// Two doubles that add, subtract, multiply and divide lane by lane, each lane exactly
// as a double would. A choice between two of them (mask ? a : b) computes both and
// picks per lane, without a jump.
using Lanes = double __attribute__((vector_size(2 * sizeof(double))));

[[gnu::always_inline]] inline Lanes load_lanes(const double* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void store_lanes(double* p, Lanes v) {
    std::memcpy(p, &v, sizeof v);
}

// out[k] = f(a[k], b[k]) for k < count, two positions at a time. An odd last position
// fills both lanes on its own. `out` may be `a` or `b`.
template <class F>
[[gnu::always_inline]] inline void lanewise(const double* a, const double* b, double* out, size_t count, F f) {
    size_t k = 0;
    for (; k + 2 <= count; k += 2) store_lanes(out + k, f(load_lanes(a + k), load_lanes(b + k)));
    if (k < count) out[k] = f(Lanes{a[k], a[k]}, Lanes{b[k], b[k]})[0];
}

// What comparing two Lanes gives: all bits set (-1) in each lane where the comparison
// holds, 0 elsewhere.
using LaneMask = decltype(Lanes{} < Lanes{});

// How many of the comparisons made by f(a[k], ...) hold, over k < count, for an f that
// adds up the masks of its comparisons: two positions at a time, without an early
// exit. (Masks are added rather than or-ed: GCC turns an or of masks into one test per
// lane.)
template <class F, class... Arrays>
[[gnu::always_inline]] inline size_t count_true(size_t count, F f, const Arrays*... a) {
    LaneMask minus = {};  // per lane, minus the comparisons that held
    size_t k = 0;
    for (; k + 2 <= count; k += 2) minus += f(load_lanes(a + k)...);
    const auto tail = k < count ? f(Lanes{a[k], a[k]}...)[0] : 0;
    return static_cast<size_t>(-(minus[0] + minus[1] + tail));
}

// x[k] / d for k < count, in place.
inline void divide(double* x, size_t count, double d) {
    for (size_t k = 0; k < count; ++k) x[k] /= d;
}

// `a` where `take` holds, `b` elsewhere, by masking their bits: GCC compiles a choice
// between two scalar doubles into a jump, which data without a pattern (a rise or a
// fall) mispredicts half the time.
inline double pick(bool take, double a, double b) {
    const std::uint64_t mask = std::uint64_t{0} - take;
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & mask) | (std::bit_cast<std::uint64_t>(b) & ~mask));
}

// Windows summed as the definitions take them: each window added oldest to newest,
// since the last bits of a sum depend on the order of its additions and decide rules
// at exact ties. One window's additions form one chain that cannot overlap;
// kWindowBatch consecutive windows summed side by side, each lane one window added in
// its own order, cost about what one costs.
inline constexpr size_t kWindowBatch = 8;

// Steps read their input through `In`: a plain pointer to a whole series, or a
// Ring::View that keeps at least the step's look-back.

// The simple moving average as a running sum: a NaN input empties the sum, the value
// leaving the window is subtracted after the output is taken. `nan_free` promises an
// input without NaN, which spares the tests for it.
template <class In = const double*>
class SmaStep {
public:
    SmaStep(In in, size_t period, bool nan_free = false) : in_(in), period_(period), nan_free_(nan_free) {}

    // The sum that position i's average divides by the period, NaN where there is no
    // average; callers divide where they need the average.
    [[gnu::always_inline]] double window_sum(size_t i) {
        const double x = in_[i];
        if (!nan_free_ && std::isnan(x)) [[unlikely]] {
            sum_ = 0.0;
            ++nan_count_;
            return kNaN;
        }
        sum_ += x;
        if (i + 1 - nan_count_ < period_) [[unlikely]]
            return kNaN;
        const double out = sum_;
        const double leaving = in_[i + 1 - period_];
        if (nan_free_ || !std::isnan(leaving)) [[likely]]
            sum_ -= leaving;
        return out;
    }

    size_t period() const { return period_; }

private:
    In in_;
    size_t period_;
    bool nan_free_;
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
// (NaN allowed) with `finite_input`. The promise also makes the common case cheaper to
// recognise: the input's difference from the smoothing is NaN exactly when one of the
// two is, so one test of it says that the position is a plain smoothing step.
template <class In = const double*>
class EmaStep {
public:
    EmaStep(In in, size_t period, double multiplier, bool finite_input = false)
        : in_(in),
          sma_(in, period),
          mult_(multiplier),
          skip_average_(std::is_pointer_v<In> || finite_input),
          finite_input_(finite_input) {}

    [[gnu::always_inline]] double operator()(size_t i) {
        const double x = in_[i], d = x - prev_;
        if (!std::isnan(d) && (finite_input_ || (skip_average_ && std::isfinite(x)))) [[likely]] {
            prev_ = prev_ + mult_ * d;
            return prev_;
        }
        // An infinite input, or a smoothing that an infinite value turned into NaN: the
        // average decides again, from an up-to-date sum (a NaN input empties it anyway).
        if constexpr (std::is_pointer_v<In>) {
            if (behind_from_ < i && !std::isnan(in_[i])) sma_ = caught_up(sma_, behind_from_, i);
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
    // Rare, and kept out of line so that the common path stays small. The average goes
    // in and out by value: no pointer to the step leaves the loop.
    [[gnu::cold, gnu::noinline]] static SmaStep<In> caught_up(SmaStep<In> sma, size_t from, size_t to) {
        for (size_t j = from; j < to; ++j) sma.window_sum(j);
        return sma;
    }

    In in_;
    SmaStep<In> sma_;
    double mult_;
    bool skip_average_, finite_input_;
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
    Lanes operator()(Lanes a, Lanes b) const { return b < a ? b : a; }
};
struct MaxOp {
    double operator()(double a, double b) const { return b > a ? b : a; }
    Lanes operator()(Lanes a, Lanes b) const { return b > a ? b : a; }
};

// op over in[i - w + 1 .. i], meaningful for i >= w - 1, in constant time per position
// (van Herk / Gil-Werman): the input is cut into segments of w, and each window is the
// suffix of one segment joined with the prefix of the next. The suffixes of a segment
// are taken when the segment is complete, which is before any window needs them.
// `length` is the number of positions it will be run over: a window longer than that
// is never complete, and its suffixes are never taken. The values may be doubles or
// Lanes (two windows side by side, op lane by lane).
template <class Op, class In = const double*, class Value = double>
class SlidingWindowStep {
public:
    [[gnu::always_inline]] SlidingWindowStep(StepMemory& memory, In in, size_t w, size_t length)
        : in_(in), w_(w), suffix_(reinterpret_cast<Value*>(memory.take((w <= length ? w : 0) * kDoubles))) {}

    [[gnu::always_inline]] Value operator()(size_t i) {
        const Op op;
        prefix_ = in_segment_ == 0 ? in_[i] : op(prefix_, in_[i]);
        if (in_segment_ + 1 < w_) {
            // The window starts one segment back at the offset after i's.
            const Value out = i + 1 >= w_ ? op(suffix_[in_segment_ + 1], prefix_) : none();
            ++in_segment_;
            return out;
        }
        const size_t start = i + 1 - w_;
        size_t j = w_ - 1;
        suffix_[j] = in_[start + j];
        while (j-- > 0) suffix_[j] = op(in_[start + j], suffix_[j + 1]);
        in_segment_ = 0;
        return prefix_;
    }

private:
    static constexpr size_t kDoubles = sizeof(Value) / sizeof(double);

    // No value: NaN in every lane.
    static Value none() { return Value{} + kNaN; }

    In in_;
    size_t w_;
    Value* suffix_;
    size_t in_segment_ = 0;
    Value prefix_ = {};
};

// A SlidingWindowStep with memory of its own, for callers that run one by itself.
template <class Op, class In = const double*>
class SlidingStep {
public:
    SlidingStep(In in, size_t w, size_t length) : step_(memory_, in, w, length) {}

    double operator()(size_t i) { return step_(i); }

private:
    StepMemory memory_;
    SlidingWindowStep<Op, In> step_;
};
