/*
 * Answers with a ticker list as JSON text, priced by synthetic hourly candles. The symbol list is
 * made once, in the constructor, and keeps its order. body() takes the lock and calls build() when
 * the second of the clock differs from that of the cached text. build() prices the USDT pairs
 * first and derives the BTC and ETH pairs from them by division, then turns each day of candles
 * into one record.
 */
#include "ticker_board.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "candle_time.h"
#include "market_pairs.h"
#include "synthetic_market.h"

namespace {

constexpr size_t kRecords = 1000;
// Cross pairs must be able to fill the other 660 places: with BTC and ETH among the 340 coins, the
// BTC quote gives 339 and the ETH quote up to 338, of which 321 are used.
constexpr size_t kUsdtPairs = 340;  // the table's 97 and made-up coins; cross pairs fill the rest

// The mixing step of SplitMix64: unsigned arithmetic wraps, so the same input gives the same value
// on any platform, and neighbouring inputs give unrelated ones.
uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Tests both directions: a made-up XBTC-USDT contains BTC-USDT, and a made-up OGE-USDT would sit
// inside DOGE-USDT.
bool clashes(const std::string& symbol, const std::vector<std::string>& table) {
    // The bot finds its pairs by plain text search, so no made-up name may contain one.
    return std::any_of(table.begin(), table.end(), [&](const std::string& p) {
        return symbol.find(p) != std::string::npos || p.find(symbol) != std::string::npos;
    });
}

std::vector<std::string> usdt_symbols() {
    std::vector<std::string> out = market_pairs();
    std::set<std::string> seen(out.begin(), out.end());
    // The counter moves on after a rejected name too, so a duplicate or clash costs one more try
    // instead of looping on the same hash.
    for (uint64_t i = 0; out.size() < kUsdtPairs; ++i) {
        const uint64_t h = mix(i);
        std::string coin;
        // Gives 3 to 5 letters: h % 3 sets the length and a separate shift of h picks each letter,
        // so h % 3 == 1 makes a four-letter coin.
        for (uint64_t k = 0; k < 3 + h % 3; ++k) coin += static_cast<char>('A' + (h >> (8 + 5 * k)) % 26);
        const std::string symbol = coin + "-USDT";
        if (seen.count(symbol) || clashes(symbol, market_pairs())) continue;
        seen.insert(symbol);
        out.push_back(symbol);
    }
    return out;
}

std::string coin_of(const std::string& symbol) {
    return symbol.substr(0, symbol.find('-'));
}
std::string quote_of(const std::string& symbol) {
    return symbol.substr(symbol.find('-') + 1);
}

std::vector<std::string> all_symbols() {
    const std::vector<std::string> usdt = usdt_symbols();
    std::vector<std::string> out = usdt;
    // A coin is not quoted in itself, and BTC is left out as a base for both quotes, so neither
    // BTC-BTC nor BTC-ETH appears.
    for (const char* quote : {"BTC", "ETH"})
        for (const std::string& s : usdt)
            if (out.size() < kRecords && coin_of(s) != "BTC" && coin_of(s) != quote)
                out.push_back(coin_of(s) + "-" + quote);
    // A Fisher-Yates shuffle driven by mix() instead of a random source, so the order is the same
    // after each start. The index is taken modulo i, which keeps it inside the part not yet
    // settled.
    for (size_t i = out.size(); i > 1; --i) std::swap(out[i - 1], out[mix(i ^ 0x5eed) % i]);
    return out;
}

// to_chars ignores the locale, so the decimal sign stays a point. A number too long for the buffer
// becomes "0".
std::string fixed(double x, int decimals) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    return res.ec == std::errc() ? std::string(buf, res.ptr) : "0";
}

// Last 24 hourly candles of a pair (as the feed names it), the newest forming.
using Day = std::vector<Candle>;

// Divides candle by candle: a base open of 3000 and a quote open of 60000 give 0.05. The two highs
// may fall at different moments within the hour, so high and low come from the derived open and
// close, not from a quotient of highs.
Day ratio_day(const Day& base, const Day& quote) {
    Day out(base.size());
    for (size_t i = 0; i < base.size() && i < quote.size(); ++i) {
        Candle& c = out[i];
        c.open = base[i].open / quote[i].open;
        c.close = base[i].close / quote[i].close;
        c.high = std::max(c.open, c.close);
        c.low = std::min(c.open, c.close);
        c.volume = base[i].volume * 0.05;  // cross pairs trade thinner
    }
    return out;
}

nlohmann::ordered_json record(const std::string& symbol, const Day& day) {
    // Needs a day with at least one candle, since front() and back() are read unchecked.
    const double last = day.back().close, open = day.front().open;
    double high = 0, low = day.front().low, vol = 0, vol_value = 0;
    for (const Candle& c : day) {
        high = std::max(high, c.high);
        low = std::min(low, c.low);
        vol += c.volume;
        vol_value += c.volume * c.close;
    }
    const int d = price_decimals(last);
    // The bid lies one step of the last decimal below the last price, and the ask equals it: with
    // d = 2 and a last price of 10.50, buy is 10.49 and sell 10.50.
    const double tick = 1.0 / std::pow(10.0, d);
    // The price takes part in the hash, so the sizes change as the price moves; both stay between
    // 0.000 and 99.999.
    const uint64_t h = mix(static_cast<uint64_t>(std::hash<std::string>{}(symbol)) ^ static_cast<uint64_t>(last * 1e6));
    nlohmann::ordered_json r;
    r["symbol"] = symbol;
    r["symbolName"] = symbol;
    r["buy"] = fixed(last - tick, d);
    r["bestBidSize"] = fixed(static_cast<double>(h % 100000) / 1000.0, 3);
    r["sell"] = fixed(last, d);
    r["bestAskSize"] = fixed(static_cast<double>((h >> 20) % 100000) / 1000.0, 3);
    // A fraction, not a percentage: from 100 to 102 gives 0.0200.
    r["changeRate"] = fixed((last - open) / open, 4);
    r["changePrice"] = fixed(last - open, d);
    r["high"] = fixed(high, d);
    r["low"] = fixed(low, d);
    r["vol"] = fixed(vol, 4);
    r["volValue"] = fixed(vol_value, 4);
    r["last"] = fixed(last, d);
    // The volume-weighted mean of the closes; a day without volume falls back to the last price,
    // which avoids dividing by zero.
    r["averagePrice"] = fixed(vol > 0 ? vol_value / vol : last, d);
    r["takerFeeRate"] = "0.001";
    r["makerFeeRate"] = "0.001";
    r["takerCoefficient"] = "1";
    r["makerCoefficient"] = "1";
    return r;
}

}  // namespace

TickerBoard::TickerBoard() : symbols_(all_symbols()) {}

// The lock is held while building, so callers arriving in the same second wait and share one text.
// The time field therefore shows the first caller's milliseconds.
std::string TickerBoard::body(int64_t now_ms) {
    std::lock_guard lock(m_);
    if (now_ms / 1000 != built_second_) {
        cached_ = build(now_ms);
        // Set after build() has succeeded, so an exception leaves the second unmarked and the next
        // call tries again.
        built_second_ = now_ms / 1000;
    }
    return cached_;
}

std::string TickerBoard::build(int64_t now_ms) const {
    const Interval& hour = *find_interval("1h");
    std::map<std::string, Day> usdt;
    // A pass of its own, because in the mixed order a cross pair may stand before the USDT pairs
    // it is computed from.
    for (const std::string& s : symbols_)
        if (quote_of(s) == "USDT") usdt[coin_of(s)] = synthetic_candles(feed_symbol(s), hour, 24, now_ms);
    nlohmann::ordered_json tickers = nlohmann::ordered_json::array();
    for (const std::string& s : symbols_) {
        // at() throws when a coin has no USDT day, so BTC and ETH must be among the USDT coins.
        const Day& base = usdt.at(coin_of(s));
        tickers.push_back(record(s, quote_of(s) == "USDT" ? base : ratio_day(base, usdt.at(quote_of(s)))));
    }
    nlohmann::ordered_json answer;
    answer["code"] = "200000";
    answer["data"]["time"] = now_ms;
    answer["data"]["ticker"] = std::move(tickers);
    return answer.dump();
}
