#pragma once
// KuCoin's all-tickers answer, priced by the synthetic market: the envelope
// {"code":"200000","data":{"time":ms,"ticker":[...]}} with compact records in the
// record layout KuCoin documents today (symbol, symbolName, buy, bestBidSize, sell,
// bestAskSize, changeRate, changePrice, high, low, vol, volValue, last, averagePrice,
// takerFeeRate, makerFeeRate, takerCoefficient, makerCoefficient), every value a
// quoted text. The list holds every pair of the bot's market table plus made-up
// coins and cross pairs, 1000 records in all, in a fixed mixed order.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class TickerBoard {
public:
    TickerBoard();

    // Built at most once per second of `now_ms`, like the exchange's own snapshot.
    std::string body(int64_t now_ms);

    const std::vector<std::string>& symbols() const { return symbols_; }

private:
    std::string build(int64_t now_ms) const;

    std::vector<std::string> symbols_;  // hyphenated, in answer order
    std::mutex m_;
    int64_t built_second_ = -1;
    std::string cached_;
};
