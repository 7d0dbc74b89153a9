#pragma once
// Candles as the feed serves them, the intervals it knows and the grid their open
// times sit on. Times are milliseconds since the Unix epoch, UTC.

#include <cstdint>
#include <string>
#include <string_view>

struct Candle {
    int64_t open_ms = 0;
    double open = 0, high = 0, low = 0, close = 0, volume = 0;
};

struct Interval {
    std::string_view name;  // as the bot sends it: "5m" ... "1w"
    int64_t ms;
};

// nullptr for a name the feed does not serve.
const Interval* find_interval(std::string_view name);

// Index of the candle that contains `t_ms` on the interval's grid. Weeks open on
// Monday 00:00 UTC like the exchanges' weekly candles; all other intervals are
// multiples of their length since the epoch.
int64_t candle_index(int64_t t_ms, const Interval& iv);
int64_t candle_open_ms(int64_t index, const Interval& iv);

// "YYYY-MM-DD HH:MM:SS", UTC.
std::string format_utc(int64_t ms);

// `x` rounded to `decimals` places, as the double nearest to that decimal text, so
// that it prints back as the short decimal.
double round_decimals(double x, int decimals);

// Decimals that give a price about seven significant digits (0..10).
int price_decimals(double price);
