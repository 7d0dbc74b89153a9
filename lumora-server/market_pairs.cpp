/*
 * Builds the pair list once, on first use, from the shared market table, dropping repeats but
 * keeping the order of first appearance, and strips hyphens to form feed symbols.
 */
#include "market_pairs.h"

#include <algorithm>

#include "market/market_pairs.h"

const std::vector<std::string>& market_pairs() {
    static const std::vector<std::string> pairs = [] {
        std::vector<std::string> out;
        for (std::string_view p : kMarketPairs)
            if (std::find(out.begin(), out.end(), p) == out.end()) out.emplace_back(p);
        return out;
    }();
    return pairs;
}

std::string feed_symbol(std::string_view hyphenated) {
    std::string out;
    for (char c : hyphenated)
        if (c != '-') out += c;
    return out;
}
