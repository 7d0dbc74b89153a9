#include "indicators/oscillators.h"

#include <algorithm>
#include <cmath>

#include "indicators/kernels.h"

namespace {

void check_smoothing(SeriesView data, int period) {
    if (period <= 1) throw IndicatorError(kInvalidPeriod);
    if (data.empty()) throw IndicatorError(kEmptyData);
}

double ema_multiplier(int period) {
    return 2.0 / (static_cast<double>(period) + 1.0);
}

// Largest by "replace when strictly greater", so a NaN first
// argument wins and later NaNs are passed over.
double first_max(double a, double b) {
    return b > a ? b : a;
}

}  // namespace

Series RSI(SeriesView data, int period) {
    check_smoothing(data, period);
    const size_t n = data.size(), p = static_cast<size_t>(period);
    Series up(n, 0.0), down(n, 0.0), out(n);
    for (size_t i = 1; i < n; ++i) {
        if (data[i] > data[i - 1]) up[i] = data[i] - data[i - 1];
        if (data[i] < data[i - 1]) down[i] = data[i - 1] - data[i];
    }
    const double m = 1.0 / static_cast<double>(period);
    EmaStep su(up.data(), p, m), sd(down.data(), p, m);
    for (size_t i = 0; i < n; ++i) {
        const double u = su(i), d = sd(i);
        out[i] = d == 0.0 ? 100.0 : 100.0 - 100.0 / (1.0 + u / d);
    }
    return out;
}

MacdLines MACD(SeriesView data, int fastperiod, int slowperiod, int signalperiod) {
    check_smoothing(data, fastperiod);
    check_smoothing(data, slowperiod);
    const size_t n = data.size();
    EmaStep fast(data.data(), static_cast<size_t>(fastperiod), ema_multiplier(fastperiod));
    EmaStep slow(data.data(), static_cast<size_t>(slowperiod), ema_multiplier(slowperiod));
    MacdLines r{Series(n), Series(), Series(n)};
    Series compact;
    compact.reserve(n);
    size_t prefix = 0;
    for (size_t i = 0; i < n; ++i) {
        const double f = fast(i), s = slow(i);
        if (std::isnan(f) || std::isnan(s)) {
            r.macd[i] = kNaN;
            ++prefix;
        } else {
            r.macd[i] = f - s;
            compact.push_back(r.macd[i]);
        }
    }
    const Series smoothed = EMA(compact, signalperiod);
    r.signal.assign(prefix, kNaN);
    r.signal.insert(r.signal.end(), smoothed.begin(), smoothed.end());
    for (size_t i = 0; i < n; ++i)
        r.histogram[i] = std::isnan(r.signal[i]) || std::isnan(r.macd[i]) ? kNaN : r.macd[i] - r.signal[i];
    return r;
}

StochLines STOCH(SeriesView high, SeriesView low, SeriesView closes, int fastk_period, int slowk_period,
                 int slowd_period) {
    require_equal_lengths("STOCH", {{"high", high.size()}, {"low", low.size()}, {"closes", closes.size()}});
    const size_t n = closes.size();
    if (n > 0 && fastk_period < 1) throw IndicatorError(kInvalidPeriod);
    Series raw(n, kNaN), lowest(n), highest(n);
    const size_t w = static_cast<size_t>(fastk_period < 1 ? 1 : fastk_period);
    sliding_reduce(low, w, MinOp{}, lowest.data());
    sliding_reduce(high, w, MaxOp{}, highest.data());
    size_t since_nan = w;  // look-back entries since the last NaN, capped at w
    for (size_t i = 0; i < n; ++i) {
        since_nan = std::isnan(low[i]) || std::isnan(high[i]) ? 0 : std::min(since_nan + 1, w);
        if (i + 1 < w || since_nan < w) continue;
        const double range = highest[i] - lowest[i];
        if (range != 0.0) raw[i] = (closes[i] - lowest[i]) / range * 100.0;
    }
    check_smoothing(raw, slowk_period);
    check_smoothing(raw, slowd_period);
    StochLines r{Series(n), Series(n)};
    EmaStep k(raw.data(), static_cast<size_t>(slowk_period), ema_multiplier(slowk_period));
    EmaStep d(r.k.data(), static_cast<size_t>(slowd_period), ema_multiplier(slowd_period));
    for (size_t i = 0; i < n; ++i) {
        r.k[i] = k(i);
        r.d[i] = d(i);
    }
    return r;
}

StochLines STOCHRSI(SeriesView data, int period, int fastk_period, int fastd_period) {
    const Series r = RSI(data, period);
    return STOCH(r, r, r, period, fastk_period, fastd_period);
}

Series MFI(SeriesView high, SeriesView low, SeriesView closes, SeriesView vol, int period) {
    require_equal_lengths("MFI",
                          {{"high", high.size()}, {"low", low.size()}, {"closes", closes.size()}, {"vol", vol.size()}});
    const size_t n = closes.size();
    // A window of no candles has neither flow, which the formula turns into 0.
    if (period <= 0) return Series(n, 0.0);
    const size_t w = static_cast<size_t>(period);
    Series tp(n), pos(n, 0.0), neg(n, 0.0);
    for (size_t i = 0; i < n; ++i) tp[i] = (high[i] + low[i] + closes[i]) / 3.0;
    for (size_t j = 1; j < n; ++j) {
        const double flow = tp[j] * vol[j];
        const bool up = tp[j] > tp[j - 1];
        pos[j] = up ? flow : 0.0;
        neg[j] = up ? 0.0 : flow;
    }
    Series pos_sum(n), neg_sum(n), out(n, kNaN);
    sliding_reduce(pos, w, SumOp{}, pos_sum.data());
    sliding_reduce(neg, w, SumOp{}, neg_sum.data());
    for (size_t i = w; i < n; ++i) {
        const double ratio = neg_sum[i] != 0.0 ? pos_sum[i] / neg_sum[i] : 0.0;
        out[i] = 100.0 - 100.0 / (1.0 + ratio);
    }
    return out;
}

Series ATR(SeriesView lows, SeriesView highs, SeriesView closes, int period) {
    require_equal_lengths("ATR", {{"lows", lows.size()}, {"highs", highs.size()}, {"closes", closes.size()}});
    if (period < 1) throw IndicatorError(kInvalidPeriod);
    const size_t n = closes.size(), p = static_cast<size_t>(period);
    Series out(n, 0.0);
    if (n <= p) return out;
    auto true_range = [&](size_t i) {
        const double a = std::fabs(highs[i] - lows[i]), b = std::fabs(highs[i] - closes[i - 1]);
        return first_max(first_max(a, b), std::fabs(lows[i] - closes[i - 1]));
    };
    double sum = 0.0;
    for (size_t i = 1; i <= p; ++i) sum += true_range(i);
    out[p] = sum / static_cast<double>(period);
    for (size_t i = p + 1; i < n; ++i)
        out[i] = (out[i - 1] * static_cast<double>(period - 1) + true_range(i)) / static_cast<double>(period);
    return out;
}
