// The exchange as a candle source: klines through the run's exchange client, the
// exchange's own rows kept for the candle colours, and the request weight its
// per-minute limit counts.

#include <iostream>

#include "core/installation.h"
#include "core/stored_files.h"
#include "market/candle_backend.h"

namespace {

using std::chrono::milliseconds;

constexpr RetryStep kExchangeSteps[] = {
    {kPleaseWaitAdvice, milliseconds(5000)}, {kPleaseWaitAdvice, milliseconds(5000)}, {nullptr, milliseconds(0)}};

void clear_key_in_settings_file() {
    try {
        PyList record = read_settings_record();
        record.at(kSlotApiKey) = PyValue(std::string());
        write_settings_record(record);
    } catch (const std::exception& e) {
        std::cout << "Cannot clear the API key in the settings file: " << e.what() << std::endl;
    }
}

class ExchangeCandles final : public CandleBackend {
public:
    const char* chosen_text() const override { return "Binance Broker Has Been Chosen"; }
    const char* chosen_item() const override { return "Binance Broker Has Been Chosen"; }
    CandleShape shape() const override { return CandleShape::ExchangeRows; }
    std::string base_url() const override { return installation()->binance_base_url; }

    const CandleBackend& startup_check(const Settings& settings, const MessageBoxFn& message_box) const override {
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
            if (message_box) message_box(kResultCaption, kStartupProbeFailedText);
            return feed_candles().startup_check(settings, message_box);
        }
        return *this;
    }

    bool check(CandleRun& run, std::string& failure) const override {
        std::cout << "22-Connecting to binance client ...." << std::endl;
        try {
            run.exchange = std::make_unique<ExchangeClient>(run.api_key, run.api_secret);
            run.exchange->asset_balance("USDT");
            run.exchange->server_time();
            return true;
        } catch (const std::exception& e) {
            failure = redact(e.what());
            std::cout << failure << std::endl;
            run.exchange.reset();
            return false;
        }
    }
    const char* check_failed_text() const override { return kBrokerProbeFailedText; }

    std::optional<CandleSeries> fetch(CandleRun& run, const std::string& pair) const override {
        // A run whose check was skipped still gets its candles: the client is opened on first use.
        if (!run.exchange) run.exchange = std::make_unique<ExchangeClient>(run.api_key, run.api_secret);
        return run.exchange->candles(pair, run.frame.exchange_interval);
    }

    bool requests_ready(const CandleRun& run) const override { return run.exchange != nullptr; }
    HttpRequest candle_request(const CandleRun& run, const std::string& pair) const override {
        return run.exchange->candles_request(pair, run.frame.exchange_interval);
    }
    HttpOptions http_options() const override { return HttpOptions{ExchangeClient::kTimeLimit}; }
    int candle_weight() const override { return ExchangeClient::kCandlesWeight; }
    std::optional<CandleSeries> read_candle_answer(const HttpResponse& answer, FetchNotes&) const override {
        return ExchangeClient::read_candles(answer);
    }

    std::span<const RetryStep> retry_steps() const override { return kExchangeSteps; }
};

}  // namespace

const CandleBackend& exchange_candles() {
    static const ExchangeCandles backend;
    return backend;
}
