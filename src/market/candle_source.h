#pragma once
// The candle source of one scan run: the check at the start of the run and the
// per-pair fetch with its retries. Nothing here outlives the run.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/candles.h"
#include "core/settings.h"
#include "market/candle_backend.h"
#include "market/exchange_client.h"
#include "market/http_client.h"
#include "market/time_frames.h"

// Writes a fetch's lines where each goes, in order.
void write_notes(const FetchNotes& notes);

class CandleSource {
public:
    // Takes the back-end (candle_backend()), the key, the secret and the time frame
    // from the run's settings. Throws std::invalid_argument for an unknown time frame.
    explicit CandleSource(const Settings& settings);

    const CandleBackend& backend() const { return *backend_; }
    const TimeFrame& frame() const { return run_.frame; }

    // Probes the source. On failure shows the message box (through the GUI bridge),
    // waits for it to be closed and answers false; the run should then end.
    bool check_candle_source();

    // The pair's candles, or nothing once the last attempt has failed or shutdown
    // cut a wait short. Every failure reaches the console as it happens.
    std::optional<CandleSeries> fetch_candles(const std::string& pair);

    // "scheme://host[:port]" of the source, and what its last failed check or fetch said.
    std::string host() const;
    const std::string& last_failure() const { return last_failure_; }

    // The run's exchange client: set by a passed check with the exchange source.
    ExchangeClient* exchange() const { return run_.exchange.get(); }

    // One attempt in parts, for a fetcher that sends the requests itself. The exchange
    // source needs the run's client (a passed check): requests_ready() says so.
    bool requests_ready() const;
    HttpRequest candle_request(const std::string& pair) const;
    HttpOptions http_options() const;
    int candle_weight() const;
    // The candles of an answer; nothing (with the standard-output line the sequential
    // fetch writes) for an answer that counts as empty. Throws for a failed one.
    std::optional<CandleSeries> read_candle_answer(const HttpResponse& answer, FetchNotes& notes) const;
    std::span<const RetryStep> retry_steps() const;
    // The lines of failed attempt `index` (0 for the first).
    static void note_failure(size_t index, const std::string& failure, const RetryStep& step, FetchNotes& notes);

    // Time from request to answer, per host, over the run.
    void note_answer_time(const std::string& host, std::chrono::steady_clock::duration d);
    struct HostPace {
        std::string host;
        double mean_seconds = 0;
        int answers = 0;
    };
    HostPace slowest_host() const;  // empty host when nothing was answered

private:
    const CandleBackend* backend_;
    CandleRun run_;
    std::string last_failure_;
    mutable std::mutex pace_mutex_;
    std::map<std::string, std::pair<std::chrono::steady_clock::duration, int>> pace_;
};

// Test seams for the waits between fetch attempts. The hook receives the wait the
// program would make and answers false to stand for a shutdown that cut it short;
// an empty hook restores the real, shutdown-aware wait. The scale shortens the real wait.
using FetchWait = std::function<bool(std::chrono::milliseconds)>;
void set_fetch_wait_for_tests(FetchWait wait);

// What a wait of `d` between attempts comes to: the real (scaled) wait, zero when the
// test hook has passed it, nothing when the hook stands for a shutdown.
std::optional<std::chrono::milliseconds> fetch_wait_plan(std::chrono::milliseconds d);
void set_fetch_wait_scale_for_tests(double scale);
