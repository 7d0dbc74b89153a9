#pragma once
// One step object per indicator (see kernels.h): the indicator functions run one of
// them over a series, the per-pair analysis runs them side by side. A step returns
// its value at position i or writes its outputs through the pointers it was given;
// the intermediate series that it reads back (the inputs of a smoothing) stay in rings
// of its own. Steps that hold rings are not copied: their readers point into them.
// Steps that keep anything take `length`, the number of positions they will be run
// over, and keep no more than that whatever their periods say (see Ring).
//
// `finite_input` promises that the inputs hold no infinite value and none so large
// that a difference of two could overflow (NaN allowed); the smoothings over rings
// then do less work (see EmaStep). Without the promise they do it all.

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

struct EmaChainValues {
    double e1, e2, e3;
};

// EMA, EMA of EMA, EMA of that.
class EmaChainStep {
public:
    EmaChainStep(const double* in, size_t period, double m, size_t length, bool finite_input = false)
        : e1_(period, length),
          e2_(period, length),
          s1_(in, period, m),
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

// Population deviations of K consecutive windows of w inputs, the first starting at x,
// as the band is defined: the mean is the window's sum, added oldest to newest, over
// w, and the squared distances from it are added oldest to newest too (window_sums).
// Their last bits decide the band rule at exact ties (a flat stretch), so the order
// is the definition's.
template <size_t K>
inline void window_deviations(const double* x, size_t w, double* dev) {
    double avg[K];
    window_sums<K>(x, w, avg);
    for (size_t k = 0; k < K; ++k) avg[k] /= static_cast<double>(w);
    if constexpr (K == 1) {
        double q = 0.0;
        for (size_t j = 0; j < w; ++j) q += (x[j] - avg[0]) * (x[j] - avg[0]);
        dev[0] = std::sqrt(q / static_cast<double>(w));
    } else {
        Lanes mean[K / 2], q[K / 2] = {};
        std::memcpy(mean, avg, sizeof mean);
        for (size_t j = 0; j < w; ++j)
            for (size_t v = 0; v < K / 2; ++v) {
                const Lanes d = load_lanes(x + j + 2 * v) - mean[v];
                q[v] += d * d;
            }
        double sq[K];
        std::memcpy(sq, q, sizeof sq);
        for (size_t k = 0; k < K; ++k) dev[k] = std::sqrt(sq[k] / static_cast<double>(w));
    }
}

// Bollinger bands: the middle is the simple average, the width the population
// deviation of the window, zero until w positions past the first average. The input
// must be a whole series of `length` positions: the deviations are taken
// kWindowBatch windows at a time, ahead of the positions that use them.
class BandsStep {
public:
    BandsStep(const double* in, size_t w, double dev_val, double* upper, double* middle, double* lower, size_t length)
        : in_(in),
          w_(w),
          length_(length),
          dev_val_(dev_val),
          upper_(upper),
          middle_(middle),
          lower_(lower),
          sma_(in, w) {}

    [[gnu::always_inline]] void operator()(size_t i) {
        const double mid = sma_(i);
        double dev = 0.0;
        if (std::isnan(mid))
            ++nan_middles_;
        else if (i - nan_middles_ >= w_)
            dev = deviation(i);
        middle_[i] = mid;
        upper_[i] = mid + dev * dev_val_;
        lower_[i] = mid - dev * dev_val_;
    }

private:
    [[gnu::always_inline]] double deviation(size_t i) {
        if (i >= devs_to_) take_deviations(i);
        return devs_[i - devs_from_];
    }

    // The deviations of the windows ending at i, i + 1, ... (i >= w - 1).
    [[gnu::noinline]] void take_deviations(size_t i) {
        const size_t end = std::min(i + kWindowBatch, length_);
        if (end - i == kWindowBatch)
            window_deviations<kWindowBatch>(in_ + (i + 1 - w_), w_, devs_);
        else
            for (size_t p = i; p < end; ++p) window_deviations<1>(in_ + (p + 1 - w_), w_, devs_ + (p - i));
        devs_from_ = i;
        devs_to_ = end;
    }

    const double* in_;
    size_t w_, length_;
    double dev_val_;
    double *upper_, *middle_, *lower_;
    SmaStep<> sma_;
    size_t nan_middles_ = 0;
    double devs_[kWindowBatch];
    size_t devs_from_ = 0, devs_to_ = 0;  // the windows devs_ holds end at devs_from_ .. devs_to_ - 1
};

// Relative strength index: Wilder's smoothing of the up and down moves.
class RsiStep {
public:
    RsiStep(const double* in, size_t period, size_t length, bool finite_input = false)
        : in_(in),
          up_(period, length),
          down_(period, length),
          su_(up_.view(), period, 1.0 / static_cast<double>(period), finite_input),
          sd_(down_.view(), period, 1.0 / static_cast<double>(period), finite_input) {}
    RsiStep(const RsiStep&) = delete;
    RsiStep& operator=(const RsiStep&) = delete;

    [[gnu::always_inline]] double operator()(size_t i) {
        double u = 0.0, d = 0.0;
        if (i > 0) {
            if (in_[i] > in_[i - 1]) u = in_[i] - in_[i - 1];
            if (in_[i] < in_[i - 1]) d = in_[i - 1] - in_[i];
        }
        up_[i] = u;
        down_[i] = d;
        const double su = su_(i), sd = sd_(i);
        return sd == 0.0 ? 100.0 : 100.0 - 100.0 / (1.0 + su / sd);
    }

private:
    const double* in_;
    Ring up_, down_;
    EmaStep<Ring::View> su_, sd_;
};

// MACD line, and the signal line smoothing only the positions where the line has a
// value. The signal is padded in front with one NaN per position without a value:
// finish() moves it there when a gap came after the first value, and fills the
// histogram.
class MacdStep {
public:
    MacdStep(const double* in, int fast, int slow, int signal, double* macd, double* signal_out, size_t length,
             bool finite_input = false)
        : fast_(in, static_cast<size_t>(fast), ema_multiplier(fast)),
          slow_(in, static_cast<size_t>(slow), ema_multiplier(slow)),
          compact_(static_cast<size_t>(signal), length),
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
        for (size_t i = 0; i < n; ++i)
            histogram[i] = std::isnan(signal_[i]) || std::isnan(macd_[i]) ? kNaN : macd_[i] - signal_[i];
    }

private:
    EmaStep<> fast_, slow_;
    Ring compact_;
    EmaStep<Ring::View> smooth_;
    double *macd_, *signal_;
    size_t values_ = 0, gaps_ = 0, leading_gaps_ = 0;
};

// Stochastic oscillator: raw %K over the look-back w (NaN while the look-back holds a
// NaN and where the look-back is flat), %K and %D its two smoothings.
class StochStep {
public:
    StochStep(const double* high, const double* low, const double* close, size_t w, int slowk, int slowd, double* k,
              double* d, size_t length, bool finite_input = false)
        : high_(high),
          low_(low),
          close_(close),
          w_(w),
          since_nan_(w),
          k_(k),
          d_(d),
          raw_(static_cast<size_t>(slowk), length),
          lowest_(low, w, length),
          highest_(high, w, length),
          ks_(raw_.view(), static_cast<size_t>(slowk), ema_multiplier(slowk), finite_input),
          ds_(k, static_cast<size_t>(slowd), ema_multiplier(slowd)) {}
    StochStep(const StochStep&) = delete;
    StochStep& operator=(const StochStep&) = delete;

    [[gnu::always_inline]] void operator()(size_t i) {
        const double lo = lowest_(i), hi = highest_(i);
        since_nan_ = std::isnan(low_[i]) || std::isnan(high_[i]) ? 0 : std::min(since_nan_ + 1, w_);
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
    size_t w_, since_nan_;
    double *k_, *d_;
    Ring raw_;
    SlidingStep<MinOp> lowest_;
    SlidingStep<MaxOp> highest_;
    EmaStep<Ring::View> ks_;
    EmaStep<> ds_;
};

// Money flow index over w >= 1 candles. The flow of each position goes to one of two
// rings (0 to the other, which leaves a sum's value as it is), and each window's two
// sums are added oldest to newest, as the definition walks the window. The inputs must be
// whole series of `length` positions: the values are taken kWindowBatch positions at
// a time, ahead of the positions that return them.
class MfiStep {
public:
    MfiStep(const double* high, const double* low, const double* close, const double* vol, size_t w, size_t length)
        : high_(high),
          low_(low),
          close_(close),
          vol_(vol),
          w_(w),
          length_(length),
          pos_(w + kWindowBatch - 1, length),
          neg_(w + kWindowBatch - 1, length) {}
    MfiStep(const MfiStep&) = delete;
    MfiStep& operator=(const MfiStep&) = delete;

    [[gnu::always_inline]] double operator()(size_t i) {
        if (i >= values_to_) take_values(i);
        return values_[i - values_from_];
    }

private:
    // The values of positions i, i + 1, ...: positions come in order, so i is the
    // first position without a flow.
    [[gnu::noinline]] void take_values(size_t i) {
        const size_t end = std::min(i + kWindowBatch, length_);
        for (size_t p = i; p < end; ++p) {
            const double tp = (high_[p] + low_[p] + close_[p]) / 3.0;
            const double flow = p == 0 ? 0.0 : tp * vol_[p];
            const bool up = p > 0 && tp > prev_tp_;
            pos_.set(p, up ? flow : 0.0);
            neg_.set(p, up ? 0.0 : flow);
            prev_tp_ = tp;
        }
        if (end - i == kWindowBatch && i >= w_) {
            // window_sums of both rings in one loop, so that all their chains overlap.
            constexpr size_t V = kWindowBatch / 2;
            const double *pos = pos_.run(i + 1 - w_), *neg = neg_.run(i + 1 - w_);
            Lanes ps[V] = {}, ns[V] = {};
            for (size_t j = 0; j < w_; ++j)
                for (size_t v = 0; v < V; ++v) {
                    ps[v] += load_lanes(pos + j + 2 * v);
                    ns[v] += load_lanes(neg + j + 2 * v);
                }
            double p[kWindowBatch], n[kWindowBatch];
            std::memcpy(p, ps, sizeof p);
            std::memcpy(n, ns, sizeof n);
            for (size_t k = 0; k < kWindowBatch; ++k) values_[k] = mfi_of(p[k], n[k]);
        } else {
            for (size_t p = i; p < end; ++p) {
                double ps = kNaN, ns = kNaN;
                if (p >= w_) {
                    window_sums<1>(pos_.run(p + 1 - w_), w_, &ps);
                    window_sums<1>(neg_.run(p + 1 - w_), w_, &ns);
                }
                values_[p - i] = p < w_ ? kNaN : mfi_of(ps, ns);
            }
        }
        values_from_ = i;
        values_to_ = end;
    }

    static double mfi_of(double ps, double ns) {
        const double ratio = ns != 0.0 ? ps / ns : 0.0;
        return 100.0 - 100.0 / (1.0 + ratio);
    }

    const double *high_, *low_, *close_, *vol_;
    size_t w_, length_;
    MirroredRing pos_, neg_;
    double prev_tp_ = 0.0;
    double values_[kWindowBatch];
    size_t values_from_ = 0, values_to_ = 0;  // values_ holds positions values_from_ .. values_to_ - 1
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
            sar_[i] = close_[i];
            return;
        }
        const double prev = sar_[i - 1];
        double s = prev + af_ * ((rising_ ? hp_ : lp_) - prev);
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
        sar_[i] = s;
    }

private:
    const double *low_, *high_, *close_;
    double iaf_, maxaf_;
    double* sar_;
    bool rising_ = true;
    double af_, hp_, lp_;
};
