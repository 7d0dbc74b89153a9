#include "indicators/averages.h"

#include <cmath>

#include "indicators/kernels.h"

namespace {

void check_sma_args(SeriesView data, int period) {
    if (data.empty()) throw IndicatorError(kEmptyData);
    if (period <= 0) throw IndicatorError(kInvalidPeriod);
}

void check_ema_args(SeriesView data, int period) {
    if (period <= 1) throw IndicatorError(kInvalidPeriod);
    check_sma_args(data, period);
}

double ema_multiplier(int period) {
    return 2.0 / (static_cast<double>(period) + 1.0);
}

}  // namespace

Series SMA(SeriesView data, int period) {
    check_sma_args(data, period);
    Series out(data.size());
    SmaStep step(data.data(), static_cast<size_t>(period));
    for (size_t i = 0; i < data.size(); ++i) out[i] = step(i);
    return out;
}

Series generalEMA(SeriesView data, int period, double multiplier) {
    check_ema_args(data, period);
    Series out(data.size());
    EmaStep step(data.data(), static_cast<size_t>(period), multiplier);
    for (size_t i = 0; i < data.size(); ++i) out[i] = step(i);
    return out;
}

Series EMA(SeriesView data, int period) {
    return generalEMA(data, period, ema_multiplier(period));
}

Series SMMA(SeriesView data, int period) {
    return generalEMA(data, period, 1.0 / static_cast<double>(period));
}

EmaChain ema_chain(SeriesView data, int period) {
    check_ema_args(data, period);
    const size_t n = data.size(), p = static_cast<size_t>(period);
    const double m = ema_multiplier(period);
    EmaChain c{Series(n), Series(n), Series(n)};
    EmaStep s1(data.data(), p, m), s2(c.e1.data(), p, m), s3(c.e2.data(), p, m);
    for (size_t i = 0; i < n; ++i) {
        c.e1[i] = s1(i);
        c.e2[i] = s2(i);
        c.e3[i] = s3(i);
    }
    return c;
}

Series d2_of(const EmaChain& c) {
    Series out(c.e1.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = 2.0 * c.e1[i] - c.e2[i];
    return out;
}

Series t3_of(const EmaChain& c) {
    Series out(c.e1.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = 3.0 * c.e1[i] - 3.0 * c.e2[i] + c.e3[i];
    return out;
}

Series D2(SeriesView data, int period) {
    return d2_of(ema_chain(data, period));
}

Series T3(SeriesView data, int period) {
    return t3_of(ema_chain(data, period));
}

namespace {

// Population deviation of the w inputs ending at `last` around their mean `avg`;
// four partial sums keep the additions independent of each other.
double window_deviation(const double* last, size_t w, double avg) {
    const double* x = last + 1 - w;
    double q[4] = {0, 0, 0, 0};
    size_t j = 0;
    for (; j + 4 <= w; j += 4)
        for (size_t k = 0; k < 4; ++k) q[k] += (x[j + k] - avg) * (x[j + k] - avg);
    for (; j < w; ++j) q[0] += (x[j] - avg) * (x[j] - avg);
    return std::sqrt(((q[0] + q[1]) + (q[2] + q[3])) / static_cast<double>(w));
}

}  // namespace

Bands BBANDS(SeriesView data, int ma_period, double dev_val) {
    Bands b{Series(data.size()), SMA(data, ma_period), Series(data.size())};
    const size_t w = static_cast<size_t>(ma_period);
    Series sums(data.size());
    sliding_reduce(data, w, SumOp{}, sums.data());
    size_t nan_middles = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        const double mid = b.middle[i];
        double dev = 0.0;
        if (std::isnan(mid))
            ++nan_middles;
        else if (i - nan_middles >= w)
            dev = window_deviation(&data[i], w, sums[i] / static_cast<double>(w));
        b.upper[i] = mid + dev * dev_val;
        b.lower[i] = mid - dev * dev_val;
    }
    return b;
}
