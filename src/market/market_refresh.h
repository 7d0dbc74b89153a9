#pragma once
// The market-table refresh, the engine side of the market table: the built-in pair
// list, the KuCoin all-tickers request and the row values it yields. The window only
// receives finished rows through the GUI bridge.

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/gui_bridge.h"
#include "market/market_pairs.h"

class HttpClient;

// The 100 pairs of the table, first row first (kMarketPairs).
const std::array<std::string_view, kMarketRows>& market_pair_list();

// "BTC-USDT" -> "BTC": the coin whose icon file the row shows.
std::string market_coin(std::string_view pair);

// The distinct coins of the pair list, in first-row order.
std::vector<std::string> market_coins();

// The three texts a row shows, as the ticker spells them ("" where it sends null).
struct TickerTexts {
    std::string last, low, high;
};
using TickerMap = std::unordered_map<std::string, TickerTexts>;

// Reads an all-tickers answer body, keeping only the records of `wanted` symbols
// (all when empty). Throws std::runtime_error when the body is not the expected JSON.
TickerMap parse_all_tickers(std::string_view body, const std::vector<std::string_view>& wanted = {});

// The rows whose pair has a ticker, in row order, and the pairs without one.
struct MarketRows {
    std::vector<MarketRowUpdate> rows;
    std::vector<std::string> missing;
};
MarketRows build_market_rows(const TickerMap& tickers);

// One refresher keeps its connection between refreshes and remembers the failure
// streaks it is in, so a lasting failure reaches the console once, not every second.
class MarketRefresher {
public:
    MarketRefresher();
    ~MarketRefresher();
    MarketRefresher(const MarketRefresher&) = delete;
    MarketRefresher& operator=(const MarketRefresher&) = delete;

    // One GET of the all-tickers path of the installation's KuCoin address; the rows
    // found go to the window as one update. Never throws.
    void refresh();

private:
    std::optional<MarketRows> fetch_rows();  // empty when the request or the body failed
    void note_missing(const std::vector<std::string>& missing);
    void report_once(bool& streak, const std::string& text);

    std::mutex m_;  // one refresh at a time per connection
    std::unique_ptr<HttpClient> http_;
    bool fetch_failing_ = false;
    bool pairs_missing_ = false;
};

// The market-refresh job body: one refresh of the program's refresher.
void start_market_tab();
