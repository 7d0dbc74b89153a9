#pragma once
// The two places candles come from, the exchange and the data feed, behind one
// interface: one const instance per back-end, each in its own file
// (exchange_candles.cpp, feed_candles.cpp), chosen once from the settings by
// candle_backend(). Callers ask the back-end, never which back-end it is.
//
//   const CandleBackend& backend = candle_backend(settings);
//   std::cout << backend.chosen_text() << std::endl;
//   analyse_pair(candles, settings, backend.shape());
//
// The back-ends hold no state; what the fetches of one run share lives in CandleRun,
// which the run's CandleSource owns and hands to its back-end.

#include <chrono>
#include <functional>
#include <memory>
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

// What follows a failed attempt: the advice item on the console (if any) and the wait
// before the next attempt (after the last one, before giving up).
struct RetryStep {
    const char* advice;
    std::chrono::milliseconds wait;
};

// The advice after a failed attempt that is retried soon, whichever back-end failed.
inline constexpr const char* kPleaseWaitAdvice = "Please wait ....I am handling the error ...";

using MessageBoxFn = std::function<void(const std::string& title, const std::string& text)>;

// What the fetches of one run share, whichever back-end serves them: the credentials,
// the time frame, the data feed's connection (its requests of the run reuse it) and,
// once a check or a fetch has opened it, the exchange client.
struct CandleRun {
    CandleRun(const Settings& settings, const TimeFrame& frame)
        : api_key(settings.api_key), api_secret(settings.api_secret), frame(frame) {}

    std::string api_key, api_secret;
    const TimeFrame& frame;
    HttpClient http;
    std::unique_ptr<ExchangeClient> exchange;
};

class CandleBackend {
public:
    virtual ~CandleBackend() = default;

    // "... Has Been Chosen": on standard output at start-up, and the console item once
    // the window is up.
    virtual const char* chosen_text() const = 0;
    virtual const char* chosen_item() const = 0;

    // Where the indicators read this back-end's prices from.
    virtual CandleShape shape() const = 0;

    // The base address of the source, from the installation settings.
    virtual std::string base_url() const = 0;

    // The probe at start-up; answers the back-end then in force (the exchange hands over
    // to the data feed when it refuses the key). See startup_probe().
    virtual const CandleBackend& startup_check(const Settings& settings, const MessageBoxFn& message_box) const = 0;

    // The check at the start of a run, with its standard-output lines. On failure
    // answers false with what went wrong in `failure` (redacted); the run's message box
    // then shows check_failed_text().
    virtual bool check(CandleRun& run, std::string& failure) const = 0;
    virtual const char* check_failed_text() const = 0;

    // One attempt of the sequential fetch: the candles, nothing for an answer that
    // counts as empty; throws for a failed one.
    virtual std::optional<CandleSeries> fetch(CandleRun& run, const std::string& pair) const = 0;

    // The same attempt in parts, for a fetcher that sends the requests itself.
    // candle_request needs requests_ready(): the exchange wants the run's client.
    virtual bool requests_ready(const CandleRun& run) const = 0;
    virtual HttpRequest candle_request(const CandleRun& run, const std::string& pair) const = 0;
    virtual HttpOptions http_options() const = 0;
    virtual int candle_weight() const = 0;  // of the host's per-minute budget
    // As fetch() for the answer; an empty one adds the line the sequential fetch writes.
    virtual std::optional<CandleSeries> read_candle_answer(const HttpResponse& answer, FetchNotes& notes) const = 0;

    // One step per attempt, in order; the fetch gives up after the last.
    virtual std::span<const RetryStep> retry_steps() const = 0;
};

const CandleBackend& exchange_candles();
const CandleBackend& feed_candles();

// The back-end of a source number as Settings::broker() tells it from the key
// (1 = the exchange, 2 = the data feed), and of the settings.
const CandleBackend& candle_backend(int broker);
const CandleBackend& candle_backend(const Settings& settings);

// Start-up probe of the settings' source. With the exchange, opens a client and asks
// for the server time. When the exchange answers with a refusal, clears the key (slot
// 10) in the settings file, shows the message box and falls back to the data feed; when
// it gives no answer at all (network, TLS), shows the box and keeps the key. Answers the
// back-end then in force.
const CandleBackend& startup_probe(const Settings& settings, const MessageBoxFn& message_box);
