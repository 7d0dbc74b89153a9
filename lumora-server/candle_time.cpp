/*
 * Converts between timestamps and numbered candles on each interval's grid, and holds the rounding
 * and time formatting that go with them. candle_index and candle_open_ms use the same offset, so
 * the open time of a candle's index is at or before the time that gave it.
 */
#include "candle_time.h"

#include <array>
#include <charconv>
#include <cmath>
#include <ctime>

namespace {

constexpr int64_t kMinute = 60'000;
// The epoch fell on a Thursday; weekly candles open on Mondays, four days later.
constexpr int64_t kWeekOffset = 4 * 1440 * kMinute;

constexpr std::array<Interval, 7> kIntervals{{
    {"5m", 5 * kMinute},
    {"15m", 15 * kMinute},
    {"30m", 30 * kMinute},
    {"1h", 60 * kMinute},
    {"4h", 240 * kMinute},
    {"1d", 1440 * kMinute},
    {"1w", 10080 * kMinute},
}};

int64_t grid_offset(const Interval& iv) {
    return iv.name == "1w" ? kWeekOffset : 0;
}

int64_t floor_div(int64_t a, int64_t b) {
    // Plain division rounds towards zero. For a = -1 and b = 300000 it gives 0, and the correction
    // makes it -1, the candle before the epoch.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

const Interval* find_interval(std::string_view name) {
    for (const Interval& iv : kIntervals)
        if (iv.name == name) return &iv;
    return nullptr;
}

int64_t candle_index(int64_t t_ms, const Interval& iv) {
    return floor_div(t_ms - grid_offset(iv), iv.ms);
}

int64_t candle_open_ms(int64_t index, const Interval& iv) {
    return index * iv.ms + grid_offset(iv);
}

std::string format_utc(int64_t ms) {
    const std::time_t secs = static_cast<std::time_t>(floor_div(ms, 1000));
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

double round_decimals(double x, int decimals) {
    // to_chars/from_chars ignore the locale, so "." stays the decimal point.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    // Starts as x, so a number too long for the buffer comes back unrounded.
    double out = x;
    if (res.ec == std::errc()) std::from_chars(buf, res.ptr, out);
    return out;
}

int price_decimals(double price) {
    if (!(price > 0)) return 2;
    // 3000 has log10 of about 3.48, giving 3 decimals; 0.05 gives 8.
    const int d = 6 - static_cast<int>(std::floor(std::log10(price)));
    return d < 0 ? 0 : (d > 10 ? 10 : d);
}
