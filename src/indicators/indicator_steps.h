#pragma once
// One step object per indicator (see kernels.h): the indicator functions run one of
// them over a series, compute_indicators runs them side by side. A step returns
// its value at position i or writes its outputs through the pointers it was given;
// the intermediate series that it reads back (the inputs of a smoothing) stay in rings
// and buffers from its StepMemory. Steps that write such memory are not copied: two
// copies would write the same rings. Steps that keep anything take `length`, the
// number of positions they will be run over, and keep no more than that whatever their
// periods say (see Ring).
//
// `finite_input` promises that the inputs hold no infinite value and none so large
// that a difference of two could overflow (NaN allowed); the smoothings then do less
// work (see EmaStep). Without the promise they do it all.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "indicators/kernels.h"

inline double dema_value(double e1, double e2) {
    return 2.0 * e1 - e2;
}
inline double tema_value(double e1, double e2, double e3) {
    return 3.0 * e1 - 3.0 * e2 + e3;
}

// The simple moving average into `out`.
class SmaSeriesStep {
public:
    SmaSeriesStep(const double* in, size_t period, double* out, bool nan_free = false)
        : sum_(in, period, nan_free), out_(out) {}

    [[gnu::always_inline]] void operator()(size_t i) {
        out_[i] = sum_.window_sum(i) / static_cast<double>(sum_.period());
    }

private:
    SmaStep<> sum_;
    double* out_;
};

struct EmaChainValues {
    double e1, e2, e3;
};

// EMA, EMA of EMA, EMA of that.
class EmaChainStep {
public:
    [[gnu::always_inline]] EmaChainStep(StepMemory& memory, const double* in, size_t period, double m, size_t length,
                                        bool finite_input = false)
        : e1_(memory, period, length),
          e2_(memory, period, length),
          s1_(in, period, m, finite_input),
          s2_(e1_.view(), period, m, finite_input),
          s3_(e2_.view(), period, m, finite_input) {}
    EmaChainStep(const EmaChainStep&) = delete;
    EmaChainStep& operator=(const EmaChainStep&) = delete;

    [[gnu::always_inline]] EmaChainValues operator()(size_t i) {
        const double e1 = e1_[i] = s1_(i);
        const double e2 = e2_[i] = s2_(i);
        return {e1, e2, s3_(i)};
    }

private:
    Ring e1_, e2_;
    EmaStep<> s1_;
    EmaStep<Ring::View> s2_, s3_;
};

// dev[k] = the population deviation of the window of w inputs starting at x + k, for
// k < count (window_sums.cpp).
void window_deviations(const double* x, size_t w, size_t count, double* dev);

// Bollinger bands: the middle is the simple average, the width the population
// deviation of the window, zero until w positions past the first average. The window
// sums of the middle run position by position, the rest in the block pass. The input
// must be a whole series: the deviations read the windows from it. `finite_input`
// promises an input without NaN and without infinity: the middle then has no value at
// the first w - 1 positions only.
class BandsStep {
public:
    BandsStep(const double* in, size_t w, double dev_val, double* upper, double* middle, double* lower,
              bool finite_input = false)
        : in_(in),
          w_(w),
          dev_val_(dev_val),
          upper_(upper),
          middle_(middle),
          lower_(lower),
          sum_(in, w, finite_input),
          finite_input_(finite_input) {}

    [[gnu::always_inline]] void operator()(size_t i) { middle_[i] = sum_.window_sum(i); }

    [[gnu::always_inline]] void end_block(size_t begin, size_t end) {
        divide(middle_ + begin, end - begin, static_cast<double>(w_));
        double dev[kBlock];
        if (finite_input_)
            deviations_of_finite_input(begin, end, dev);
        else
            deviations(begin, end, dev);
        for (size_t i = begin; i < end; ++i) {
            upper_[i] = middle_[i] + dev[i - begin] * dev_val_;
            lower_[i] = middle_[i] - dev[i - begin] * dev_val_;
        }
    }

private:
    // The first w - 1 middles are the NaN ones, and the deviations start at 2w - 1.
    [[gnu::always_inline]] void deviations_of_finite_input(size_t begin, size_t end, double* dev) const {
        const size_t first = std::clamp(2 * w_ - 1, begin, end);
        std::fill(dev, dev + (first - begin), 0.0);
        if (first < end) window_deviations(in_ + (first + 1 - w_), w_, end - first, dev + (first - begin));
    }

    // The positions with a deviation come in runs: a NaN middle ends one.
    [[gnu::always_inline]] void deviations(size_t begin, size_t end, double* dev) {
        size_t run = end;  // the first position of the current run, end while there is none
        for (size_t i = begin; i < end; ++i) {
            dev[i - begin] = 0.0;
            bool takes = false;
            if (std::isnan(middle_[i]))
                ++nan_middles_;
            else
                takes = i - nan_middles_ >= w_;
            if (takes && run == end) run = i;
            if (!takes && run != end) {
                window_deviations(in_ + (run + 1 - w_), w_, i - run, dev + (run - begin));
                run = end;
            }
        }
        if (run != end) window_deviations(in_ + (run + 1 - w_), w_, end - run, dev + (run - begin));
    }

    const double* in_;
    size_t w_;
    double dev_val_;
    double *upper_, *middle_, *lower_;
    SmaStep<> sum_;
    bool finite_input_;
    size_t nan_middles_ = 0;
};

// The rise from `from` to `to`, 0 unless `to` is greater (for doubles, a > b exactly
// when a - b > 0).
inline double rise(double from, double to) {
    const double d = to - from;
    return pick(d > 0.0, d, 0.0);
}

// Relative strength index into `out`: Wilder's smoothing of the up and down moves; 100
// where the down average is 0.
class RsiStep {
public:
    [[gnu::always_inline]] RsiStep(StepMemory& memory, const double* in, size_t period, double* out, size_t length,
                                   bool finite_input = false)
        : in_(in),
          out_(out),
          up_(memory, period, length),
          down_(memory, period, length),
          su_(up_.view(), period, 1.0 / static_cast<double>(period), finite_input),
          sd_(down_.view(), period, 1.0 / static_cast<double>(period), finite_input) {}
    RsiStep(const RsiStep&) = delete;
    RsiStep& operator=(const RsiStep&) = delete;

    [[gnu::always_inline]] void operator()(size_t i) {
        up_[i] = i > 0 ? rise(in_[i - 1], in_[i]) : 0.0;
        down_[i] = i > 0 ? rise(in_[i], in_[i - 1]) : 0.0;
        const double su = su_(i), sd = sd_(i);
        out_[i] = sd == 0.0 ? 100.0 : 100.0 - 100.0 / (1.0 + su / sd);
    }

private:
    const double* in_;
    double* out_;
    Ring up_, down_;
    EmaStep<Ring::View> su_, sd_;
};

// MACD line, and the signal line smoothing only the positions where the line has a
// value. The signal is padded in front with one NaN per position without a value:
// finish() moves it there when a gap came after the first value, and fills the
// histogram.
class MacdStep {
public:
    [[gnu::always_inline]] MacdStep(StepMemory& memory, const double* in, int fast, int slow, int signal, double* macd,
                                    double* signal_out, size_t length, bool finite_input = false)
        : fast_(in, static_cast<size_t>(fast), ema_multiplier(fast), finite_input),
          slow_(in, static_cast<size_t>(slow), ema_multiplier(slow), finite_input),
          compact_(memory, static_cast<size_t>(signal), length),
          smooth_(compact_.view(), static_cast<size_t>(signal), ema_multiplier(signal), finite_input),
          macd_(macd),
          signal_(signal_out) {}
    MacdStep(const MacdStep&) = delete;
    MacdStep& operator=(const MacdStep&) = delete;

    [[gnu::always_inline]] void operator()(size_t i) {
        const double f = fast_(i), s = slow_(i);
        if (std::isnan(f) || std::isnan(s)) {
            macd_[i] = kNaN;
            signal_[i] = kNaN;
            ++gaps_;
            if (values_ == 0) ++leading_gaps_;
            return;
        }
        macd_[i] = f - s;
        compact_[values_] = macd_[i];
        signal_[leading_gaps_ + values_] = smooth_(values_);
        ++values_;
    }

    size_t values() const { return values_; }

    void finish(size_t n, double* histogram) {
        if (gaps_ > leading_gaps_) {
            const size_t shift = gaps_ - leading_gaps_;
            std::memmove(signal_ + leading_gaps_ + shift, signal_ + leading_gaps_, values_ * sizeof(double));
            std::fill(signal_, signal_ + gaps_, kNaN);
        }
        lanewise(macd_, signal_, histogram, n, [](Lanes line, Lanes signal) {
            const Lanes none = {kNaN, kNaN};
            return ((line != line) | (signal != signal)) ? none : line - signal;
        });
    }

private:
    EmaStep<> fast_, slow_;
    Ring compact_;
    EmaStep<Ring::View> smooth_;
    double *macd_, *signal_;
    size_t values_ = 0, gaps_ = 0, leading_gaps_ = 0;
};

// Stochastic oscillator: raw %K over the look-back w (NaN while the look-back holds a
// NaN and where the look-back is flat), %K and %D its two smoothings. `finite_input`
// promises raw values of moderate size (see EmaStep), such as raw %K within 0..100.
class StochStep {
public:
    [[gnu::always_inline]] StochStep(StepMemory& memory, const double* high, const double* low, const double* close,
                                     size_t w, int slowk, int slowd, double* k, double* d, size_t length,
                                     bool finite_input = false)
        : high_(high),
          low_(low),
          close_(close),
          w_(w),
          since_nan_(w),
          k_(k),
          d_(d),
          raw_(memory, static_cast<size_t>(slowk), length),
          extremes_(memory, {low, high}, w, length),
          ks_(raw_.view(), static_cast<size_t>(slowk), ema_multiplier(slowk), finite_input),
          ds_(k, static_cast<size_t>(slowd), ema_multiplier(slowd), finite_input) {}
    StochStep(const StochStep&) = delete;
    StochStep& operator=(const StochStep&) = delete;

    [[gnu::always_inline]] void operator()(size_t i) {
        const Lanes extremes = extremes_(i);
        const double lo = -extremes[0], hi = extremes[1];
        since_nan_ = std::isnan(low_[i]) || std::isnan(high_[i]) ? 0 : since_nan_ + 1;
        double raw = kNaN;
        if (i + 1 >= w_ && since_nan_ >= w_) {
            const double range = hi - lo;
            if (range != 0.0) raw = (close_[i] - lo) / range * 100.0;
        }
        raw_[i] = raw;
        k_[i] = ks_(i);
        d_[i] = ds_(i);
    }

private:
    const double *high_, *low_, *close_;
    size_t w_;
    size_t since_nan_;  // positions since the last NaN high or low, or w at the start
    double *k_, *d_;
    Ring raw_;
    // The lowest low and the highest high of the look-back as the highest of -low and
    // of high, side by side: negating is exact, and a maximum of negated values
    // replaces exactly where the minimum of the values would.
    struct LowsAndHighs {
        const double *low, *high;
        Lanes operator[](size_t i) const { return Lanes{-low[i], high[i]}; }
    };
    SlidingWindowStep<MaxOp, LowsAndHighs, Lanes> extremes_;
    EmaStep<Ring::View> ks_;
    EmaStep<> ds_;
};

// Money flow index over w >= 1 candles, all in the pass after the block. Each window's
// positive and negative flows are added oldest to newest, as the definition walks the
// window. A flow goes to one of the two sums and 0 to the other, which leaves a sum's
// value as it is; the two lie side by side, so that one vector register sums both. The
// inputs must be whole series: each block takes the flows of its windows afresh, from
// w positions before its first value on.
class MfiStep {
public:
    [[gnu::always_inline]] MfiStep(StepMemory& memory, const double* high, const double* low, const double* close,
                                   const double* vol, double* out, size_t w, size_t length)
        : high_(high),
          low_(low),
          close_(close),
          vol_(vol),
          out_(out),
          w_(w),
          typical_(memory.take(std::min(w, length) + kBlock)),
          flows_(memory.take(2 * (std::min(w, length) + kBlock))) {}

    void operator()(size_t) {}

    [[gnu::always_inline]] void end_block(size_t begin, size_t end) {
        const size_t first = std::max(begin, w_);  // the block's first position with a value
        for (size_t p = begin; p < std::min(first, end); ++p) out_[p] = kNaN;
        if (first >= end) return;
        // Typical prices of the positions from = first - w .. end - 1, and flows from
        // the next one on, at their offset from `from`.
        const size_t from = first - w_, count = end - from;
        for (size_t k = 0; k < count; ++k) typical_[k] = (high_[from + k] + low_[from + k] + close_[from + k]) / 3.0;
        for (size_t k = 1; k < count; ++k) {
            const double flow = typical_[k] * vol_[from + k];
            const bool up = typical_[k] > typical_[k - 1];
            flows_[2 * k] = up ? flow : 0.0;
            flows_[2 * k + 1] = up ? 0.0 : flow;
        }
        double pos[kWindowBatch], neg[kWindowBatch];
        for (size_t p = first; p < end;) {
            const double* window = flows_ + 2 * (p + 1 - w_ - from);
            const size_t batch = end - p >= kWindowBatch ? kWindowBatch : 1;
            if (batch == kWindowBatch)
                flow_sums<kWindowBatch>(window, w_, pos, neg);
            else
                flow_sums<1>(window, w_, pos, neg);
            lanewise(pos, neg, out_ + p, batch, [](Lanes up, Lanes down) {
                // A ratio of 0 where there is no negative flow (the division by 1 there is
                // discarded).
                const auto none = down == 0.0;
                const Lanes zero = {}, one = {1.0, 1.0};
                const Lanes ratio = none ? zero : up / (none ? one : down);
                return 100.0 - 100.0 / (1.0 + ratio);
            });
            p += batch;
        }
    }

private:
    // The positive and negative sums of K consecutive windows of w flow pairs.
    template <size_t K>
    [[gnu::always_inline]] static void flow_sums(const double* pairs, size_t w, double* pos, double* neg) {
        Lanes s[K] = {};
        for (size_t j = 0; j < w; ++j)
            for (size_t v = 0; v < K; ++v) s[v] += load_lanes(pairs + 2 * (j + v));
        for (size_t v = 0; v < K; ++v) {
            pos[v] = s[v][0];
            neg[v] = s[v][1];
        }
    }

    const double *high_, *low_, *close_, *vol_;
    double* out_;
    size_t w_;
    double *typical_, *flows_;
};

// Average true range with Wilder's smoothing; 0 before position `period`.
class AtrStep {
public:
    AtrStep(const double* lows, const double* highs, const double* closes, size_t period)
        : lows_(lows), highs_(highs), closes_(closes), period_(period) {}

    [[gnu::always_inline]] double operator()(size_t i) {
        if (i == 0) return 0.0;
        const double a = std::fabs(highs_[i] - lows_[i]), b = std::fabs(highs_[i] - closes_[i - 1]);
        const MaxOp first_max;
        const double tr = first_max(first_max(a, b), std::fabs(lows_[i] - closes_[i - 1]));
        const double p = static_cast<double>(period_);
        if (i < period_) {
            sum_ += tr;
            return 0.0;
        }
        if (i == period_) {
            sum_ += tr;
            prev_ = sum_ / p;
        } else {
            prev_ = (prev_ * static_cast<double>(period_ - 1) + tr) / p;
        }
        return prev_;
    }

private:
    const double *lows_, *highs_, *closes_;
    size_t period_;
    double sum_ = 0.0, prev_ = 0.0;
};

// Parabolic stop-and-reverse into `sar`: positions 0 and 1 hold the closes.
class PsarStep {
public:
    PsarStep(const double* low, const double* high, const double* close, double iaf, double maxaf, double* sar)
        : low_(low),
          high_(high),
          close_(close),
          iaf_(iaf),
          maxaf_(maxaf),
          sar_(sar),
          af_(iaf),
          hp_(high[0]),
          lp_(low[0]) {}

    [[gnu::always_inline]] void operator()(size_t i) {
        if (i < 2) {
            sar_[i] = prev_ = close_[i];
            return;
        }
        double s = prev_ + af_ * ((rising_ ? hp_ : lp_) - prev_);
        if (rising_ && low_[i] < s) {
            rising_ = false;
            af_ = iaf_;
            s = hp_;
            lp_ = low_[i];
        } else if (!rising_ && high_[i] > s) {
            rising_ = true;
            af_ = iaf_;
            s = lp_;
            hp_ = high_[i];
        } else if (rising_) {
            if (high_[i] > hp_) {
                hp_ = high_[i];
                af_ = std::min(af_ + iaf_, maxaf_);
            }
            if (low_[i - 1] < s) s = low_[i - 1];
            if (low_[i - 2] < s) s = low_[i - 2];
        } else {
            if (low_[i] < lp_) {
                lp_ = low_[i];
                af_ = std::min(af_ + iaf_, maxaf_);
            }
            if (high_[i - 1] > s) s = high_[i - 1];
            if (high_[i - 2] > s) s = high_[i - 2];
        }
        sar_[i] = prev_ = s;
    }

private:
    const double *low_, *high_, *close_;
    double iaf_, maxaf_;
    double* sar_;
    bool rising_ = true;
    double af_, hp_, lp_;
    double prev_ = 0.0;  // the stop at the position before
};
