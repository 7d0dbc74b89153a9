#pragma once
// Shared vocabulary of the indicator library: a series of doubles, oldest first, NaN
// where an indicator has no value, and the error every function throws.

#include <cstddef>
#include <initializer_list>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

using Series = std::vector<double>;
using SeriesView = std::span<const double>;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Thrown by every indicator function. what() is the text the program shows:
// "Empty data", "Invalid period", or a sentence naming the bad input.
class IndicatorError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

inline constexpr const char* kEmptyData = "Empty data";
inline constexpr const char* kInvalidPeriod = "Invalid period";

struct NamedLength {
    const char* name;
    size_t size;
};

// Throws IndicatorError naming `function` and every length when the series differ in
// length; indicators that walk several series side by side call it before computing.
void require_equal_lengths(const char* function, std::initializer_list<NamedLength> series);
