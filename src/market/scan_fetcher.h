#pragma once
// The candles of a scan run's pairs, fetched over several connections at once while the
// run works through the pairs in list order. Every pair keeps its own attempts and
// waits; what a pair's fetch writes (failures, advice, the rate-limit lines its requests
// caused, standard-output lines) is kept and written when the run takes that pair, or
// at once while the run is waiting on that pair, so the run's output is that of a fetch
// made one pair after another. Only the waiting overlaps. A rate-limit line met while
// the run waits on an earlier pair is that pair's wait too, and is written at once.
//
// Nothing goes to a host while it is paused: no transfer is started then, and the
// transfers to it that have no answer yet when a pause begins are dropped and made
// again after it (the attempt is not counted).
//
//   ScanFetcher fetcher(source, pairs, installation()->scan_connections);
//   for (size_t i = 0; i < pairs.size(); ++i) {
//       auto candles = fetcher.take(i);   // blocks until pair i's fetch has ended
//       ...
//   }                                      // leaving the scope aborts what is still open

#include <curl/curl.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "market/candle_source.h"

class ScanFetcher {
public:
    // Starts fetching at once. `source` must have passed its check and outlive the fetcher.
    ScanFetcher(CandleSource& source, std::vector<std::string> pairs, int connections);
    ~ScanFetcher();  // aborts every open transfer
    ScanFetcher(const ScanFetcher&) = delete;
    ScanFetcher& operator=(const ScanFetcher&) = delete;

    // Waits until the fetch of pair `index` has ended, writing its lines as they come,
    // and answers its candles: nothing once its last attempt has failed or shutdown has begun. Pairs are
    // taken in order, each once.
    std::optional<CandleSeries> take(size_t index);

private:
    struct Pair;
    struct Slot;
    void drive();
    void start_due(std::chrono::steady_clock::time_point now);
    void finish(Slot& slot, int result);
    void attempt_failed(Pair& pair, const std::string& failure, std::chrono::steady_clock::time_point now);
    void add_notes(Pair& pair, FetchNotes notes, bool done = false);
    void add_limit_line(size_t index, const std::string& line);
    void drop_paused(std::chrono::steady_clock::time_point now);
    std::chrono::milliseconds time_to_next_start(std::chrono::steady_clock::time_point now) const;

    CandleSource& source_;
    const int connections_;
    const size_t lookahead_;  // pairs beyond the one taken that may be fetched already
    std::vector<Pair> pairs_;
    std::vector<std::unique_ptr<Slot>> slots_;
    CURLM* multi_ = nullptr;

    mutable std::mutex m_;
    std::condition_variable ended_;
    size_t taken_ = 0;  // the pair the run waits for or works on
    bool stop_ = false;
    std::thread thread_;
};
