#include "indicators/window_extremes.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "indicators/kernels.h"

namespace {

// NaN entries are replaced first by a value that never replaces anything (-inf for a
// maximum, +inf for a minimum): a window whose oldest entry is a number then has a
// number as its extreme.
template <class OpA, class OpB>
std::pair<Series, Series> extremes_of(SeriesView a, SeriesView b, int window) {
    std::pair<Series, Series> out{Series(a.begin(), a.end()), Series(b.begin(), b.end())};
    if (window <= 0 || static_cast<size_t>(window) >= a.size()) return out;
    auto filled = [](SeriesView s, double skip) {
        Series f(s.begin(), s.end());
        for (double& v : f) v = std::isnan(v) ? skip : v;
        return f;
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    const Series fa = filled(a, std::is_same_v<OpA, MaxOp> ? -inf : inf);
    const Series fb = filled(b, std::is_same_v<OpB, MaxOp> ? -inf : inf);
    const size_t w = static_cast<size_t>(window), n = a.size();
    SlidingStep<OpA> ra(fa.data(), w, n);
    SlidingStep<OpB> rb(fb.data(), w, n);
    // The window of position i + 1 ends at i.
    for (size_t i = 0; i + 1 < n; ++i) {
        const double ea = ra(i), eb = rb(i);
        if (i + 1 < w) continue;
        out.first[i + 1] = std::isnan(a[i + 1 - w]) ? kNaN : ea;
        out.second[i + 1] = std::isnan(b[i + 1 - w]) ? kNaN : eb;
    }
    return out;
}

template <class OpA>
std::pair<Series, Series> extremes_with(SeriesView a, SeriesView b, Extreme of_b, int window) {
    return of_b == Extreme::Max ? extremes_of<OpA, MaxOp>(a, b, window) : extremes_of<OpA, MinOp>(a, b, window);
}

}  // namespace

std::pair<Series, Series> window_extremes(SeriesView a, Extreme of_a, SeriesView b, Extreme of_b, int window) {
    require_equal_lengths("window_extremes", {{"first", a.size()}, {"second", b.size()}});
    return of_a == Extreme::Max ? extremes_with<MaxOp>(a, b, of_b, window) : extremes_with<MinOp>(a, b, of_b, window);
}
