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
#include "market/exchange_client.h"
#include "market/http_client.h"
#include "market/time_frames.h"

inline constexpr const char* kBrokerProbeFailedText =
    "Cannot connect to broker .... Please check out your API information and make sure you are connected to internet";
inline constexpr const char* kFeedProbeFailedText =
    "Cannot connect to Vidadiz' server .... Please check out your API information and make sure you are connected "
    "to internet";
inline constexpr const char* kStartupProbeFailedText =
    "Cannot connect to broker .... Please make sure you dont face sanctions and you are connected to internet";
inline constexpr const char* kResultCaption = "Result: ";

// A line written by a fetch: to standard output, or one console item. A fetch that runs
// ahead of the scan keeps its lines and writes them when the scan reaches its pair.
struct FetchNote {
    bool console;
    std::string text;
};
using FetchNotes = std::vector<FetchNote>;
void write_notes(const FetchNotes& notes);

// What follows a failed attempt: the advice item on the console (if any) and the wait
// before the next attempt (after the last one, before giving up).
struct RetryStep {
    const char* advice;
    std::chrono::milliseconds wait;
};

class CandleSource {
public:
    // Takes the source (by the key's length), the key, the secret and the time frame
    // from the run's settings. Throws std::invalid_argument for an unknown time frame.
    explicit CandleSource(const Settings& settings);

    int broker() const { return broker_; }  // 1 = exchange, 2 = data feed
    const TimeFrame& frame() const { return frame_; }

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
    ExchangeClient* exchange() const { return exchange_.get(); }

    // One attempt in parts, for a fetcher that sends the requests itself. The exchange
    // source needs the run's client (a passed check).
    HttpRequest candle_request(const std::string& pair) const;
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
    std::optional<CandleSeries> attempt_exchange(const std::string& pair);
    std::optional<CandleSeries> attempt_feed(const std::string& pair);
    bool check_exchange();
    bool check_feed();

    int broker_;
    std::string api_key_, api_secret_;
    const TimeFrame& frame_;
    HttpClient http_;  // the data feed's requests of this run share its connection
    std::unique_ptr<ExchangeClient> exchange_;
    std::string last_failure_;
    mutable std::mutex pace_mutex_;
    std::map<std::string, std::pair<std::chrono::steady_clock::duration, int>> pace_;
};

// Start-up probe of the exchange. With the exchange source, opens a client and asks
// for the server time. When the exchange answers with a refusal, clears the key (slot
// 10) in the settings file, shows the message box and falls back to the data feed; when
// it gives no answer at all (network, TLS), shows the box and keeps the key. Answers the
// source then in force.
using MessageBoxFn = std::function<void(const std::string& title, const std::string& text)>;
int startup_probe(const Settings& settings, const MessageBoxFn& message_box);

// Test seams for the waits between fetch attempts. The hook receives the wait the
// program would make and answers false to stand for a shutdown that cut it short;
// an empty hook restores the real, shutdown-aware wait. The scale shortens the real wait.
using FetchWait = std::function<bool(std::chrono::milliseconds)>;
void set_fetch_wait_for_tests(FetchWait wait);

// What a wait of `d` between attempts comes to: the real (scaled) wait, zero when the
// test hook has passed it, nothing when the hook stands for a shutdown.
std::optional<std::chrono::milliseconds> fetch_wait_plan(std::chrono::milliseconds d);
void set_fetch_wait_scale_for_tests(double scale);
