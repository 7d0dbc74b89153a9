/*
 * Chooses a source for each candle request. A CSV series loaded for exactly that pair and interval
 * comes first, then the generated market for pairs in its set, otherwise nullopt. The constructor
 * fills the map and both pair sets once, and the const queries only read them.
 */
#include "candle_book.h"

#include "market_pairs.h"
#include "synthetic_market.h"

CandleBook::CandleBook(const ServerSettings& settings, int64_t start_ms, std::ostream& log)
    : replays_(settings.data_folder.empty() ? std::map<ReplayKey, CsvReplay>{}
                                            : load_replays(settings.data_folder, start_ms, log)) {
    // Keeps the pair and drops the interval, so a pair replayed only on 1h is known here while
    // candles() for it on 5m can still give nullopt.
    for (const auto& entry : replays_) replay_pairs_.insert(entry.first.first);
    // Without the synthetic market the extra pairs are left out too.
    if (!settings.synthetic) return;
    for (const std::string& p : market_pairs()) synthetic_pairs_.insert(feed_symbol(p));
    synthetic_pairs_.insert(settings.extra_pairs.begin(), settings.extra_pairs.end());
}

bool CandleBook::knows_pair(const std::string& pair) const {
    return synthetic_pairs_.count(pair) > 0 || replay_pairs_.count(pair) > 0;
}

std::optional<std::vector<Candle>> CandleBook::candles(const std::string& pair, const Interval& iv, int count,
                                                       int64_t now_ms) const {
    if (auto it = replays_.find({pair, std::string(iv.name)}); it != replays_.end())
        return it->second.candles(count, now_ms);
    if (synthetic_pairs_.count(pair)) return synthetic_candles(pair, iv, count, now_ms);
    return std::nullopt;
}

std::optional<std::vector<Candle>> CandleBook::candles_between(const std::string& pair, const Interval& iv,
                                                               int64_t first, int64_t last, int64_t now_ms) const {
    if (auto it = replays_.find({pair, std::string(iv.name)}); it != replays_.end())
        return it->second.candles_between(first, last, now_ms);
    if (synthetic_pairs_.count(pair)) return synthetic_range(pair, iv, first, last, now_ms);
    return std::nullopt;
}
