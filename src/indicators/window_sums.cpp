// Window sums as the definitions take them: each window added oldest to newest, since
// the last bits of a sum depend on the order of its additions and decide rules at
// exact ties. One window's additions form one chain that cannot overlap; kWindowBatch
// consecutive windows summed side by side, two to a vector register (each lane one
// window, added in its own order), cost about what one costs.
//
// Built without errno for the square roots (see CMakeLists.txt): a square root that
// may have to set errno is taken one lane at a time.

#include <cmath>
#include <cstring>

#include "indicators/indicator_steps.h"

namespace {

// sums[k] = x[k] + x[k + 1] + ... + x[k + w - 1], added in that order, for k < K
// (K = 1 or even).
template <size_t K>
void window_sums(const double* x, size_t w, double* sums) {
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

// Population deviations of K consecutive windows of w inputs, the first starting at x,
// as the band is defined: the mean is the window's sum, added oldest to newest, over
// w, and the squared distances from it are added oldest to newest too. Their last
// bits decide the band rule at exact ties (a flat stretch), so the order is the
// definition's.
template <size_t K>
void deviations(const double* x, size_t w, double* dev) {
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

}  // namespace

void window_deviations(const double* x, size_t w, size_t count, double* dev) {
    size_t k = 0;
    for (; count - k >= kWindowBatch; k += kWindowBatch) deviations<kWindowBatch>(x + k, w, dev + k);
    for (; k < count; ++k) deviations<1>(x + k, w, dev + k);
}
