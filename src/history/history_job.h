#pragma once
// One history download as the window's History dialog and `vidadiz-bot --history`
// both run it: the user's words for pairs, frame and days turned into a request (with
// the texts shown for what does not fit), the download into the working directory's
// candle store on the caller's thread (HistoryRunJob of history_run.h runs it and the
// scoring on a thread of its own), and the lines that say how it went.
//
//   HistoryRequest req{history_pairs("ETHUSDT,BTCUSDT"), history_frame("5m").code, history_days("365")};
//   HistoryOptions opt;
//   opt.source = history_source(settings);
//   opt.progress = [](const HistoryProgress& p) { ... };
//   HistoryResult r = run_history(req, opt);          // on a thread of its own: HistoryRunJob (history_run.h)
//   for (const auto& line : history_summary(r)) std::cout << line << "\n";

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "history/history_download.h"

// A time frame as a user writes it: the exchange's name ("5m", "1h", "1w", any case
// of the w) or the settings form's label ("5 min", "Hourly"). Throws
// std::invalid_argument("Unknown time frame: 2m (one of 5m 15m 30m 1h 4h 1d 1w)").
const TimeFrame& history_frame(const std::string& text);

// Pairs separated by commas (spaces around them ignored), in upper case, each once, in
// the order given. Throws std::invalid_argument for an empty list or a name that is not
// letters and digits.
std::vector<std::string> history_pairs(const std::string& text);

// Days back as text: a whole number from 1 to kMaxHistoryDays. Throws
// std::invalid_argument (see check_history_days) otherwise.
int history_days(const std::string& text);

// Opens the candle store at `store` (a damaged one is kept aside and a new one made)
// and downloads into it on the calling thread. Throws std::invalid_argument for a
// request that does not fit; a store that cannot be opened is the result's failure.
HistoryResult run_history(const HistoryRequest& request, const HistoryOptions& options,
                          const std::filesystem::path& store = kCandleStoreFile);

// How it went, one line per pair, then one for the whole download:
//   "ETHUSDT: 8640 candles stored, 288 new, newest 2024-03-04 10:25 UTC"
//   "XYZUSDT: APIError(code=-1121): Invalid symbol."
//   "History 5m, 30 days: 2 of 3 pairs, 17280 candles, 18 requests (weight 36)."
std::vector<std::string> history_summary(const HistoryResult& result, const HistoryRequest& request);
