/*
 * Generates templates from two tables instead of one routine per shape. generate finds the row of
 * the shape and passes it to flag_shape or part_shape, which round the counts, run an index
 * sequence between 0 and pi for each part and map it to values with the part's weight. The named
 * generators only pack their arguments for generate. Nothing is kept between calls, so the same
 * arguments give the same template.
 */
#include "patterns/techniacal_patterns_training.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;

// `count` values from `start` by repeated addition of `step`.
std::vector<double> ramp(int count, double start, double step) {
    std::vector<double> out;
    // A negative count would become a huge unsigned size in reserve; as 0 it yields an empty
    // result, since the loop does not run either.
    out.reserve(std::max(count, 0));
    double v = start;
    for (int i = 0; i < count; ++i, v += step) out.push_back(v);
    return out;
}

// n values have n - 1 gaps: 5 values from 0 to pi are pi/4 apart. A count of 1 or less gets step 0
// instead of a division by zero, so a single value is `start`.
double step_between(int count, double start, double end) {
    return count > 1 ? (end - start) / (count - 1) : 0.0;
}

enum class IndexKind { pi, angle, angle_falling };

// pi climbs once from 0 to pi, angle climbs and comes back, and angle_falling begins at pi, dips
// to 0 and returns.
std::vector<double> index_of(IndexKind kind, int count) {
    switch (kind) {
        case IndexKind::pi:
            return pi_index(count, 0, kPi);
        case IndexKind::angle:
            return angle_index(count, 0, kPi);
        case IndexKind::angle_falling:
            return angle_index(count, kPi, 0);
    }
    return {};
}

double abs_sine(double k, double p) {
    return std::fabs(k * std::sin(p));
}
// The weight sets the height of the part's ends, not its depth: with k = 1.5 the value falls from
// 1.5 to 0 at p = pi/2 and rises back to 1.5.
double abs_one_minus_sine(double k, double p) {
    return k * std::fabs(1 - std::sin(p));
}
double linear(double k, double p) {
    return k * p;
}
// Here a larger weight digs deeper: from 1 at p = 0 down to 1 - k * pi, about -2.14 for k = 1.
double one_minus_linear(double k, double p) {
    return 1 - k * p;
}

// The part-wise shapes: every part is the same function of its own index sequence.
struct PartShape {
    Shape shape;
    IndexKind index;
    double (*value)(double k, double p);
};

// A shape must have a row here or in kFlagShapes, or generate returns an empty template for it.
constexpr PartShape kPartShapes[] = {
    {Shape::head_and_shoulder, IndexKind::pi, abs_sine},
    {Shape::head_and_shoulder_triangular, IndexKind::angle, linear},
    {Shape::r_head_and_shoulder, IndexKind::pi, abs_one_minus_sine},
    {Shape::r_head_and_shoulder_triangular, IndexKind::angle, one_minus_linear},
    {Shape::double_top, IndexKind::pi, abs_sine},
    {Shape::double_top_triangular, IndexKind::angle, linear},
    {Shape::double_bottom, IndexKind::pi, abs_one_minus_sine},
    {Shape::double_bottom_triangular, IndexKind::angle_falling, linear},
};

// The flags: a rising first part, then either a second rise that restarts from the
// first part's top index (type A) or a flat run (type B); the inverse ones mirror at 1.
struct FlagShape {
    Shape shape;
    bool second_rises;
    bool inverted;
};

constexpr FlagShape kFlagShapes[] = {
    {Shape::flag_1, true, false},
    {Shape::inv_flag_1, true, true},
    {Shape::flag_2, false, false},
    {Shape::inv_flag_2, false, true},
};

// Counts are rounded one by one, not as a sum: 2.5 and 3.5 give 2 + 4 = 6 values. Each part
// restarts its index, so neighbouring parts both contribute a value at their seam. `weights` needs
// an entry for every count, as the index is not checked.
Template part_shape(const PartShape& s, const std::vector<double>& counts, const std::vector<double>& weights) {
    Template out;
    long total = 0;
    for (double c : counts) total += std::max(0L, round_half_even(c));
    out.reserve(static_cast<size_t>(total));
    for (size_t j = 0; j < counts.size(); ++j)
        for (double p : index_of(s.index, static_cast<int>(round_half_even(counts[j]))))
            out.push_back(s.value(weights[j], p));
    return out;
}

// Both lists need two entries. With counts 3, 3 and weights 3, 1 the first part is 0, 4.71, 9.42.
// The second is then 3.14, 4.71, 6.28 when it rises, or 3.14 three times when flat.
Template flag_shape(const FlagShape& s, const std::vector<double>& counts, const std::vector<double>& weights) {
    const int n0 = static_cast<int>(round_half_even(counts[0]));
    const int n1 = static_cast<int>(round_half_even(counts[1]));
    const double k0 = weights[0], k1 = weights[1];
    const auto d0 = pi_index(n0, 0, kPi);
    // The top is taken from the index before weighting, so the second part starts well below the
    // first part's end when k0 exceeds 1. An empty first part has no maximum to dereference and
    // counts as 0.
    const double top = d0.empty() ? 0.0 : *std::max_element(d0.begin(), d0.end());
    Template out;
    for (double p : d0) out.push_back(k0 * p);
    if (s.second_rises)
        for (double p : pi_index(n1, 0, kPi)) out.push_back(top + k1 * p);
    else
        out.insert(out.end(), std::max(n1, 0), kPi * k1);
    if (s.inverted)
        for (double& v : out) v = 1 - v;
    return out;
}

}  // namespace

// lrint follows the default rounding mode, which sends ties to even.
long round_half_even(double x) {
    return std::lrint(x);
}

std::vector<double> pi_index(int element_no, double start, double end) {
    return ramp(element_no, start, step_between(element_no, start, end));
}

// Builds the rising half and appends it reversed. Length 5 gives 0, pi/2, pi, pi/2, 0 for a rise
// to pi; length 4 has a half of 2 and gives 0, pi, pi, 0, with the top doubled.
std::vector<double> angle_index(int element_no, double start, double end) {
    const int half = (element_no + 1) / 2;
    auto rising = ramp(half, start, step_between(half, start, end));
    std::vector<double> out = rising;
    // With an odd length the top stands once, in the middle.
    const size_t skip = element_no % 2 == 1 ? 1 : 0;
    out.insert(out.end(), rising.rbegin() + std::min(skip, rising.size()), rising.rend());
    return out;
}

Template generate(Shape shape, const std::vector<double>& counts, const std::vector<double>& weights) {
    for (const auto& s : kFlagShapes)
        if (s.shape == shape) return flag_shape(s, counts, weights);
    for (const auto& s : kPartShapes)
        if (s.shape == shape) return part_shape(s, counts, weights);
    return {};
}

Template flag_1(double n0, double n1, double k0, double k1) {
    return generate(Shape::flag_1, {n0, n1}, {k0, k1});
}
Template inv_flag_1(double n0, double n1, double k0, double k1) {
    return generate(Shape::inv_flag_1, {n0, n1}, {k0, k1});
}
Template flag_2(double n0, double n1, double k0, double k1) {
    return generate(Shape::flag_2, {n0, n1}, {k0, k1});
}
Template inv_flag_2(double n0, double n1, double k0, double k1) {
    return generate(Shape::inv_flag_2, {n0, n1}, {k0, k1});
}

// The second count and weight belong to the middle part, so k2 above k1 and k3 makes it the
// highest.
Template head_and_shoulder(double n1, double n2, double n3, double k1, double k2, double k3) {
    return generate(Shape::head_and_shoulder, {n1, n2, n3}, {k1, k2, k3});
}
Template head_and_shoulder_triangular(double n1, double n2, double n3, double k1, double k2, double k3) {
    return generate(Shape::head_and_shoulder_triangular, {n1, n2, n3}, {k1, k2, k3});
}
Template r_head_and_shoulder(double n1, double n2, double n3, double k1, double k2, double k3) {
    return generate(Shape::r_head_and_shoulder, {n1, n2, n3}, {k1, k2, k3});
}
Template r_head_and_shoulder_triangular(double n1, double n2, double n3, double k1, double k2, double k3) {
    return generate(Shape::r_head_and_shoulder_triangular, {n1, n2, n3}, {k1, k2, k3});
}

Template double_top(double n1, double n2, double k1, double k2) {
    return generate(Shape::double_top, {n1, n2}, {k1, k2});
}
Template double_top_triangular(double n1, double n2, double k1, double k2) {
    return generate(Shape::double_top_triangular, {n1, n2}, {k1, k2});
}
Template double_bottom(double n1, double n2, double k1, double k2) {
    return generate(Shape::double_bottom, {n1, n2}, {k1, k2});
}
// The falling index puts the ends of each part at k * pi and its low at 0, so the weights change
// the ends and not the lows.
Template double_bottom_triangular(double n1, double n2, double k1, double k2) {
    return generate(Shape::double_bottom_triangular, {n1, n2}, {k1, k2});
}
