#pragma once
// The candles of one pair on one time frame: parallel sequences, oldest first, the
// newest (still forming) candle last.

#include <cstdint>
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

// Where the prices of a source's candles are read from by the readers that follow the
// source's own layout (the candle colours): the exchange's rows, which must then be
// there, one per candle, or the numeric sequences alone.
enum class CandleShape : std::uint8_t { ExchangeRows, Sequences };
