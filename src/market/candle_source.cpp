#include "market/candle_source.h"

#include <iostream>
#include <mutex>
#include <span>

#include "core/gui_bridge.h"
#include "core/installation.h"
#include "core/run_control.h"
#include "core/stored_files.h"
#include "market/lumora_client.h"

namespace {

using std::chrono::milliseconds;

constexpr const char* kStars = "*********************\n";
constexpr const char* kPleaseWait = "Please wait ....I am handling the error ...";
constexpr const char* kCheckApi =
    "Check out your API information and internet connection\nMake Sure your API is active ...";
constexpr const char* kEmptyFeedResult = "Problem in lumora client";

// What follows a failed attempt: the advice line on the console (if any) and the
// wait before the next attempt (or, after the last one, before giving up).
struct RetryStep {
    const char* advice;
    milliseconds wait;
};
constexpr RetryStep kExchangeSteps[] = {
    {kPleaseWait, milliseconds(5000)}, {kPleaseWait, milliseconds(5000)}, {nullptr, milliseconds(0)}};
constexpr RetryStep kFeedSteps[] = {{kPleaseWait, milliseconds(5000)}, {kCheckApi, milliseconds(15000)}};

std::mutex g_wait_mutex;
FetchWait g_wait_hook;
double g_wait_scale = 1.0;

bool fetch_wait(milliseconds d) {
    FetchWait hook;
    double scale;
    {
        std::lock_guard lock(g_wait_mutex);
        hook = g_wait_hook;
        scale = g_wait_scale;
    }
    if (hook) return hook(d);
    return interruptible_sleep(milliseconds(static_cast<long long>(d.count() * scale)));
}

void report_failure(int number, const std::string& failure, const char* advice) {
    std::cout << kStars << "Error " << number << " was=" << failure << std::endl;
    print_console(kStars);
    print_console(failure);
    if (advice) print_console(advice);
}

std::optional<CandleSeries> with_retries(std::span<const RetryStep> steps,
                                         const std::function<std::optional<CandleSeries>()>& attempt) {
    for (size_t i = 0; i < steps.size(); ++i) {
        std::string failure = kEmptyFeedResult;
        try {
            if (auto candles = attempt()) return candles;
        } catch (const std::exception& e) {
            failure = redact(e.what());
        }
        report_failure(static_cast<int>(i) + 2, failure, steps[i].advice);
        if (steps[i].wait.count() > 0 && !fetch_wait(steps[i].wait)) break;
    }
    return std::nullopt;
}

void result_box(const char* text) {
    if (auto bridge = gui_bridge()) bridge->message_box(kResultCaption, text);
}

void clear_key_in_settings_file() {
    try {
        PyList record = read_settings_record();
        record.at(kSlotApiKey) = PyValue(std::string());
        write_settings_record(record);
    } catch (const std::exception& e) {
        std::cout << "Cannot clear the API key in the settings file: " << e.what() << std::endl;
    }
}

}  // namespace

void set_fetch_wait_for_tests(FetchWait wait) {
    std::lock_guard lock(g_wait_mutex);
    g_wait_hook = std::move(wait);
}

void set_fetch_wait_scale_for_tests(double scale) {
    std::lock_guard lock(g_wait_mutex);
    g_wait_scale = scale;
}

CandleSource::CandleSource(const Settings& settings)
    : broker_(settings.broker()),
      api_key_(settings.api_key),
      api_secret_(settings.api_secret),
      frame_(time_frame(settings.time_frame)) {
    register_secret(api_key_);
    register_secret(api_secret_);
    register_secret(installation()->probe_key);
}

bool CandleSource::check_candle_source() {
    bool ok = broker_ == 1 ? check_exchange() : check_feed();
    if (!ok) result_box(broker_ == 1 ? kBrokerProbeFailedText : kFeedProbeFailedText);
    return ok;
}

bool CandleSource::check_exchange() {
    std::cout << "22-Connecting to binance client ...." << std::endl;
    try {
        exchange_ = std::make_unique<ExchangeClient>(api_key_, api_secret_);
        exchange_->asset_balance("USDT");
        exchange_->server_time();
        return true;
    } catch (const std::exception& e) {
        std::cout << redact(e.what()) << std::endl;
        exchange_.reset();
        return false;
    }
}

bool CandleSource::check_feed() {
    try {
        auto candles = lumora_client(http_, installation()->probe_key, "ETHUSDT", "1h", 1000);
        if (!candles) return false;
        std::cout << candles->opens.size() << std::endl;
        return true;
    } catch (const std::exception& e) {
        std::cout << redact(e.what()) << std::endl;
        return false;
    }
}

std::optional<CandleSeries> CandleSource::fetch_candles(const std::string& pair) {
    if (broker_ == 1) return with_retries(kExchangeSteps, [&] { return attempt_exchange(pair); });
    return with_retries(kFeedSteps, [&] { return attempt_feed(pair); });
}

std::optional<CandleSeries> CandleSource::attempt_exchange(const std::string& pair) {
    // A run whose check was skipped still gets its candles: the client is opened on first use.
    if (!exchange_) exchange_ = std::make_unique<ExchangeClient>(api_key_, api_secret_);
    return exchange_->candles(pair, frame_.exchange_interval);
}

std::optional<CandleSeries> CandleSource::attempt_feed(const std::string& pair) {
    return lumora_client(http_, api_key_, pair, frame_.server_interval, 2000);
}

int startup_probe(const Settings& settings, const MessageBoxFn& message_box) {
    int broker = settings.broker();
    if (broker == 1) {
        std::cout << "1-Connecting to client ...." << std::endl;
        try {
            ExchangeClient client(settings.api_key, settings.api_secret);
            client.server_time();
        } catch (const std::exception& e) {
            std::cout << redact(e.what()) << std::endl;
            clear_key_in_settings_file();
            broker = 2;
            if (message_box) message_box(kResultCaption, kStartupProbeFailedText);
        }
    }
    if (broker == 2) std::cout << "2-Connecting to lumora client ...." << std::endl;
    return broker;
}
