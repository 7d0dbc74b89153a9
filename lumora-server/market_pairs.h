#pragma once
// The pairs the bot's market table shows, in KuCoin's hyphenated form, each once.

#include <string>
#include <string_view>
#include <vector>

const std::vector<std::string>& market_pairs();  // "BTC-USDT", ... (102 names)

// "BTC-USDT" -> "BTCUSDT", the form the candle feed uses.
std::string feed_symbol(std::string_view hyphenated);
