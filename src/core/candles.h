#pragma once
// The candles of one pair on one time frame: parallel sequences, oldest first, the
// newest (still forming) candle last.

#include <string>
#include <vector>

struct CandleSeries {
    std::vector<double> opens, highs, lows, closes, volumes;
    std::vector<std::string> dates;  // data feed only, as the server sent them

    // Exchange only: the kline rows as the exchange sent them, positions 0..5 as text
    // (open time, open, high, low, close, volume). Readers that follow the exchange's
    // own row layout (the candle colours) use these.
    std::vector<std::vector<std::string>> exchange_rows;

    size_t size() const { return closes.size(); }
};
