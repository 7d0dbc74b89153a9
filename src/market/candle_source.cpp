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

constexpr RetryStep kExchangeSteps[] = {
    {kPleaseWait, milliseconds(5000)}, {kPleaseWait, milliseconds(5000)}, {nullptr, milliseconds(0)}};
constexpr RetryStep kFeedSteps[] = {{kPleaseWait, milliseconds(5000)}, {kCheckApi, milliseconds(15000)}};

std::mutex g_wait_mutex;
FetchWait g_wait_hook;
double g_wait_scale = 1.0;

bool fetch_wait(milliseconds d) {
    const auto plan = fetch_wait_plan(d);
    return plan && (plan->count() == 0 || interruptible_sleep(*plan));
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

void write_notes(const FetchNotes& notes) {
    for (const FetchNote& note : notes) {
        if (note.console)
            print_console(note.text);
        else
            std::cout << note.text << std::endl;
    }
}

std::optional<milliseconds> fetch_wait_plan(milliseconds d) {
    FetchWait hook;
    double scale;
    {
        std::lock_guard lock(g_wait_mutex);
        hook = g_wait_hook;
        scale = g_wait_scale;
    }
    if (hook) return hook(d) ? std::optional(milliseconds(0)) : std::nullopt;
    return milliseconds(static_cast<long long>(d.count() * scale));
}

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
        last_failure_ = redact(e.what());
        std::cout << last_failure_ << std::endl;
        exchange_.reset();
        return false;
    }
}

bool CandleSource::check_feed() {
    try {
        auto candles = lumora_client(http_, installation()->probe_key, "ETHUSDT", "1h", 1000);
        if (!candles) {
            last_failure_ = kEmptyFeedResult;
            return false;
        }
        std::cout << candles->opens.size() << std::endl;
        return true;
    } catch (const std::exception& e) {
        last_failure_ = redact(e.what());
        std::cout << last_failure_ << std::endl;
        return false;
    }
}

std::string CandleSource::host() const {
    return host_of(broker_ == 1 ? installation()->binance_base_url : installation()->lumora_base_url);
}

std::optional<CandleSeries> CandleSource::fetch_candles(const std::string& pair) {
    const std::string host = this->host();
    const auto steps = retry_steps();
    for (size_t i = 0; i < steps.size(); ++i) {
        std::string failure = kEmptyFeedResult;
        const auto start = std::chrono::steady_clock::now();
        try {
            auto candles = broker_ == 1 ? attempt_exchange(pair) : attempt_feed(pair);
            note_answer_time(host, std::chrono::steady_clock::now() - start);
            if (candles) return candles;
        } catch (const std::exception& e) {
            note_answer_time(host, std::chrono::steady_clock::now() - start);
            failure = redact(e.what());
        }
        last_failure_ = failure;
        FetchNotes notes;
        note_failure(i, failure, steps[i], notes);
        write_notes(notes);
        if (steps[i].wait.count() > 0 && !fetch_wait(steps[i].wait)) break;
    }
    return std::nullopt;
}

std::optional<CandleSeries> CandleSource::attempt_exchange(const std::string& pair) {
    // A run whose check was skipped still gets its candles: the client is opened on first use.
    if (!exchange_) exchange_ = std::make_unique<ExchangeClient>(api_key_, api_secret_);
    return exchange_->candles(pair, frame_.exchange_interval);
}

std::optional<CandleSeries> CandleSource::attempt_feed(const std::string& pair) {
    return lumora_client(http_, api_key_, pair, frame_.server_interval, 2000);
}

HttpRequest CandleSource::candle_request(const std::string& pair) const {
    if (broker_ == 1) return exchange_->candles_request(pair, frame_.exchange_interval);
    return lumora_request(api_key_, pair, frame_.server_interval, 2000);
}

int CandleSource::candle_weight() const {
    return broker_ == 1 ? ExchangeClient::kCandlesWeight : 0;
}

std::optional<CandleSeries> CandleSource::read_candle_answer(const HttpResponse& answer, FetchNotes& notes) const {
    if (broker_ == 1) return ExchangeClient::read_candles(answer);
    auto candles = read_lumora_answer(answer);
    if (!candles) notes.push_back({false, kLumoraProblemText});
    return candles;
}

std::span<const RetryStep> CandleSource::retry_steps() const {
    if (broker_ == 1) return kExchangeSteps;
    return kFeedSteps;
}

void CandleSource::note_failure(size_t index, const std::string& failure, const RetryStep& step, FetchNotes& notes) {
    notes.push_back({false, kStars + std::string("Error ") + std::to_string(index + 2) + " was=" + failure});
    notes.push_back({true, kStars});
    notes.push_back({true, failure});
    if (step.advice) notes.push_back({true, step.advice});
}

void CandleSource::note_answer_time(const std::string& host, std::chrono::steady_clock::duration d) {
    std::lock_guard lock(pace_mutex_);
    auto& [total, count] = pace_[host];
    total += d;
    ++count;
}

CandleSource::HostPace CandleSource::slowest_host() const {
    std::lock_guard lock(pace_mutex_);
    HostPace slowest;
    for (const auto& [host, pace] : pace_) {
        const double mean = std::chrono::duration<double>(pace.first).count() / pace.second;
        if (slowest.host.empty() || mean > slowest.mean_seconds) slowest = {host, mean, pace.second};
    }
    return slowest;
}

int startup_probe(const Settings& settings, const MessageBoxFn& message_box) {
    int broker = settings.broker();
    if (broker == 1) {
        std::cout << "1-Connecting to client ...." << std::endl;
        try {
            ExchangeClient client(settings.api_key, settings.api_secret);
            client.server_time();
        } catch (const HttpError& e) {
            // No answer (no network, TLS, a time-out): nothing says the key is wrong, so it
            // stays, and the scan's own checks find the exchange once it can be reached.
            std::cout << redact(e.what()) << "\nThe API key is kept: the exchange gave no answer." << std::endl;
            if (message_box) message_box(kResultCaption, kStartupProbeFailedText);
        } catch (const std::exception& e) {
            // The exchange answered and refused: the key goes, the data feed takes over.
            std::cout << redact(e.what()) << std::endl;
            clear_key_in_settings_file();
            broker = 2;
            if (message_box) message_box(kResultCaption, kStartupProbeFailedText);
        }
    }
    if (broker == 2) std::cout << "2-Connecting to lumora client ...." << std::endl;
    return broker;
}
