#pragma once
// The history download: the candles of some pairs on one time frame, some days back,
// into the candle store, fetching only what is newer than what the store has.
//
// Where they come from:
//  - the exchange's public kline endpoint (no key), paged by start time, 1000 a request,
//    each request within the scan's weight budget and the hosts' Retry-After pauses
//    (market/rate_limits.h: the same limits the scan's requests count against);
//  - or the Lumora server: its kline path, paged the same way (lumora-server answers
//    it). A server without that path has only its data feed, which gives the newest
//    candles by count and cannot page by start time: then the pair gets the newest
//    kFeedHistoryCandles of them and a note that says so.
//
// Pairs are fetched side by side on as many connections as a scan run keeps open
// ([scan] connections), each pair's pages one after another.
//
// Each page is merged into the store as it comes (one transaction), so a cancelled or
// failed download keeps every page it stored, and the next one goes on from there.
// A pair the exchange does not know fails alone, the others go on; a full disk ends
// the download.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "history/candle_store.h"
#include "market/time_frames.h"

inline constexpr int kMaxHistoryDays = 3650;
// The choices of the window; the command line takes any count from 1 to kMaxHistoryDays.
inline constexpr int kHistoryDayChoices[] = {7, 30, 90, 365};
// Candles asked for per request (the kline endpoint's most).
inline constexpr int kHistoryPageCandles = 1000;
// What a data feed without the kline path gives per pair (the count the scan asks for).
inline constexpr int kFeedHistoryCandles = 2000;

enum class HistorySource : std::uint8_t {
    Exchange,  // [binance] base_url, its public kline endpoint
    Feed,      // [lumora] base_url
};

// The source of the settings' candle source: the exchange with an exchange key,
// otherwise the Lumora server, when the installation names one (the exchange when not).
HistorySource history_source(const Settings& settings);

// Throws std::invalid_argument with the text shown for a count of days that does not
// fit: "Days back must be a whole number from 1 to 3650 (not 0)."
void check_history_days(long long days);

struct HistoryRequest {
    std::vector<std::string> pairs;  // "ETHUSDT"
    int frame_code = 5;              // a time-frame code of the settings (5 ... 1440, 7)
    int days = 30;                   // 1 .. kMaxHistoryDays
};

struct HistoryProgress {
    std::size_t pairs_done = 0, pairs_total = 0;
    std::int64_t candles_fetched = 0;  // stored by this download so far, all pairs
    std::string pair;                  // the pair being fetched ("" once all are done)
};

struct PairHistory {
    std::string pair;
    std::int64_t fetched = 0;                      // candles stored by this download
    std::int64_t stored = 0;                       // candles of the span now in the store
    std::optional<std::int64_t> newest_open_time;  // of the store, after the download
    std::int64_t missing = 0;                      // candles absent inside the span's stored part (gaps)
    std::string error;                             // "" when the pair's download completed
    std::string note;                              // e.g. that the feed gave less than the span
    bool operator==(const PairHistory&) const = default;
};

struct HistoryResult {
    std::vector<PairHistory> pairs;  // in the order asked
    bool cancelled = false;
    std::string failure;                  // what ended the whole download early (a full disk), "" otherwise
    int requests = 0;                     // candle requests sent
    int weight = 0;                       // request weight they counted
    std::int64_t from_ms = 0, to_ms = 0;  // the span asked: open times from, newest closed candle by
    std::string host;                     // where the candles came from
};

struct HistoryOptions {
    HistorySource source = HistorySource::Exchange;  // at the installation's address of it
    std::string feed_key;                            // the data feed's key, for a Lumora server without the kline path
    // Set to stop at the next moment that allows it: a request under way is cut off
    // within a fraction of a second, a rate-limit wait at once.
    const std::atomic<bool>* cancel = nullptr;
    // Called after each page and each pair, on the download's threads, one call at a time.
    std::function<void(const HistoryProgress&)> progress;
    // The time the span counts back from; 0: the program's clock (core/clock.h).
    std::int64_t now_ms = 0;
};

// Throws std::invalid_argument with the text shown for a request that does not fit: no
// pairs, a name that is not a pair's (upper-case letters and digits), an unknown time
// frame, days out of range.
void check_history_request(const HistoryRequest& request);

// Downloads into `store`. Throws std::invalid_argument for a request that does not fit
// (check_history_request); every other failure is in the result.
HistoryResult download_history(CandleStore& store, const HistoryRequest& request, const HistoryOptions& options);

// The open time the span of `days` starts at, on the frame's grid, counted back from `now_ms`.
std::int64_t history_span_start(std::int64_t now_ms, int days, const TimeFrame& frame);

// The length of one candle of the frame in milliseconds (a week for code 7).
std::int64_t frame_length_ms(const TimeFrame& frame);

// An open time (milliseconds since 1970) as the lines of a download write it:
// "2024-03-04 10:25 UTC".
std::string utc_minute_text(std::int64_t ms);
