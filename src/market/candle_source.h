#pragma once
// The candle source of one scan run: the check at the start of the run and the
// per-pair fetch with its retries. Nothing here outlives the run.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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

    // The run's exchange client: set by a passed check with the exchange source.
    ExchangeClient* exchange() const { return exchange_.get(); }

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
};

// Start-up probe of the exchange. With the exchange source, opens a client and asks
// for the server time; on failure clears the key (slot 10) in the settings file, shows
// the message box and falls back to the data feed. Answers the source then in force.
using MessageBoxFn = std::function<void(const std::string& title, const std::string& text)>;
int startup_probe(const Settings& settings, const MessageBoxFn& message_box);

// Test seams for the waits between fetch attempts. The hook receives the wait the
// program would make and answers false to stand for a shutdown that cut it short;
// an empty hook restores the real, shutdown-aware wait. The scale shortens the real wait.
using FetchWait = std::function<bool(std::chrono::milliseconds)>;
void set_fetch_wait_for_tests(FetchWait wait);
void set_fetch_wait_scale_for_tests(double scale);
