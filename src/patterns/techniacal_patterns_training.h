#pragma once
// The synthetic chart shapes the pattern matcher correlates closes against. Every
// generator rounds its counts (halves to even) and returns one template whose length
// is the sum of the rounded counts.

#include <vector>

using Template = std::vector<double>;

// Rounds to the nearest integer, ties to the even one (2.5 -> 2, 3.5 -> 4).
long round_half_even(double x);

// `element_no` evenly spaced values from `start` to `end`, built by repeated addition.
std::vector<double> pi_index(int element_no, double start, double end);
// `element_no` values rising evenly from `start` to `end` and falling back to `start`.
std::vector<double> angle_index(int element_no, double start, double end);

Template flag_1(double n0, double n1, double k0, double k1);
Template inv_flag_1(double n0, double n1, double k0, double k1);
Template flag_2(double n0, double n1, double k0, double k1);
Template inv_flag_2(double n0, double n1, double k0, double k1);

Template head_and_shoulder(double n1, double n2, double n3, double k1, double k2, double k3);
Template head_and_shoulder_triangular(double n1, double n2, double n3, double k1, double k2, double k3);
Template r_head_and_shoulder(double n1, double n2, double n3, double k1, double k2, double k3);
Template r_head_and_shoulder_triangular(double n1, double n2, double n3, double k1, double k2, double k3);

Template double_top(double n1, double n2, double k1, double k2);
Template double_top_triangular(double n1, double n2, double k1, double k2);
Template double_bottom(double n1, double n2, double k1, double k2);
Template double_bottom_triangular(double n1, double n2, double k1, double k2);

// Every generator by kind, so the bank can be described by tables.
enum class Shape {
    flag_1,
    inv_flag_1,
    flag_2,
    inv_flag_2,
    head_and_shoulder,
    head_and_shoulder_triangular,
    r_head_and_shoulder,
    r_head_and_shoulder_triangular,
    double_top,
    double_top_triangular,
    double_bottom,
    double_bottom_triangular,
};

// Runs the generator of `shape` with its counts and weights (two each for the flags
// and the double shapes, three for the head-and-shoulders family).
Template generate(Shape shape, const std::vector<double>& counts, const std::vector<double>& weights);
