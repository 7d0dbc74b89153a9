#pragma once
// The TradingView technical-analysis summary: one scanner request for one symbol,
// and the summary computed from its indicator values the way the well-known Python
// client computes it (recommendation label plus buy/sell/neutral vote counts).

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

struct TradingViewSummary {
    std::string recommendation;  // STRONG_BUY, BUY, NEUTRAL, SELL, STRONG_SELL or ERROR
    int buy = 0, sell = 0, neutral = 0;
};

// As Python prints the summary dict: {'RECOMMENDATION': 'BUY', 'BUY': 10, 'SELL': 5, 'NEUTRAL': 11}
std::string summary_repr(const TradingViewSummary& s);

// Label of a Recommend.* value (-1 .. 1); values outside that range give "ERROR".
std::string recommendation_label(double v);

// The column suffix for a report interval ("5m" gives "|5", "1d" and unknown ones none).
std::string interval_suffix(const std::string& interval);

// The scanner's column names, without suffix, in the order the answer follows.
const std::vector<std::string>& tradingview_columns();

// The JSON body of the scan request for one ticker EXCHANGE:SYMBOL.
std::string scan_request_body(const std::string& symbol, const std::string& exchange, const std::string& interval);

// The summary from one answer row `d` (values in column order, null where missing).
// Throws std::runtime_error when the row cannot be analysed.
TradingViewSummary summarise(const nlohmann::json& d);

// The summary of a scanner answer body: the first row of its data. Throws
// std::runtime_error for an answer that is not a scan result and for an empty one
// ("Exchange or symbol not found.").
TradingViewSummary summarise_answer(const std::string& body);

// Asks the scanner at installation()->tradingview_base_url. Throws on a transport
// failure, a status other than 200, an answer that is not a scan result, and an
// unknown symbol ("Exchange or symbol not found.").
TradingViewSummary tradingview_summary(const std::string& symbol, const std::string& exchange,
                                       const std::string& screener, const std::string& interval);
