#pragma once
// Building blocks shared by the indicators and the rule engine. The step objects
// advance one position at a time so that several smoothings can run in one loop
// (their dependency chains then overlap in the processor) while each keeps the exact
// arithmetic of its one-series definition.

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "indicators/series.h"

// The simple moving average as a running sum: a NaN input empties the sum, the value
// leaving the window is subtracted after the output is taken.
class SmaStep {
public:
    SmaStep(const double* in, size_t period) : in_(in), period_(period) {}

    double operator()(size_t i) {
        const double x = in_[i];
        if (std::isnan(x)) {
            sum_ = 0.0;
            ++nan_count_;
            return kNaN;
        }
        sum_ += x;
        if (i + 1 - nan_count_ < period_) return kNaN;
        const double out = sum_ / static_cast<double>(period_);
        const double leaving = in_[i + 1 - period_];
        if (!std::isnan(leaving)) sum_ -= leaving;
        return out;
    }

private:
    const double* in_;
    size_t period_;
    double sum_ = 0.0;
    size_t nan_count_ = 0;
};

// Exponential smoothing seeded from the simple average; the simple average also
// decides which positions have no value.
class EmaStep {
public:
    EmaStep(const double* in, size_t period, double multiplier) : in_(in), sma_(in, period), mult_(multiplier) {}

    double operator()(size_t i) {
        const double s = sma_(i);
        if (std::isnan(s))
            prev_ = kNaN;
        else
            prev_ = std::isnan(prev_) ? s : prev_ + mult_ * (in_[i] - prev_);
        return prev_;
    }

private:
    const double* in_;
    SmaStep sma_;
    double mult_;
    double prev_ = kNaN;
};

// Reductions for sliding_reduce. Sum reorders additions; the extremes are exact.
// MinOp and MaxOp are plain (branch-free) and say nothing useful about NaN entries;
// callers that need NaN rules track NaN positions themselves.
struct SumOp {
    double operator()(double a, double b) const { return a + b; }
};
struct MinOp {
    double operator()(double a, double b) const { return b < a ? b : a; }
};
struct MaxOp {
    double operator()(double a, double b) const { return b > a ? b : a; }
};
// out[i] = op over in[i - w + 1 .. i] for every i >= w - 1 (other entries untouched),
// in constant time per position: the input is cut into blocks of w, and each window is
// the suffix of one block joined with the prefix of the next (van Herk / Gil-Werman).
template <class Op>
void sliding_reduce(SeriesView in, size_t w, Op op, double* out) {
    const size_t n = in.size();
    if (w == 0 || n < w) return;
    Series suffix(n);
    for (size_t start = 0; start < n; start += w) {
        size_t i = std::min(start + w, n) - 1;
        suffix[i] = in[i];
        while (i-- > start) suffix[i] = op(in[i], suffix[i + 1]);
    }
    double prefix = 0.0;
    for (size_t i = 0, in_block = 0; i < n; ++i, ++in_block) {
        if (in_block == w) in_block = 0;
        prefix = in_block == 0 ? in[i] : op(prefix, in[i]);
        // The window ending at i starts at s = i + 1 - w, one block back at the same
        // offset; when s starts a block the window is that block's whole prefix.
        if (i + 1 >= w) out[i] = in_block == w - 1 ? prefix : op(suffix[i + 1 - w], prefix);
    }
}
