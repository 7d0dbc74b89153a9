// The Lumora data feed as a candle source: parsed candles only (no rows of its own),
// one connection shared by the run's requests, no request weight to count.

#include <iostream>

#include "core/installation.h"
#include "market/candle_backend.h"
#include "market/lumora_client.h"

namespace {

using std::chrono::milliseconds;

constexpr const char* kCheckApi =
    "Check out your API information and internet connection\nMake Sure your API is active ...";

constexpr int kCandleCount = 2000;  // per request

// The waits are 5 and then 15 seconds. retry_steps() returns a view of this array, which therefore
// has to live as long as the program.
constexpr RetryStep kFeedSteps[] = {{kPleaseWaitAdvice, milliseconds(5000)}, {kCheckApi, milliseconds(15000)}};

// Holds no state: what differs between runs arrives in CandleRun, so one const object can serve
// them all.
class FeedCandles final : public CandleBackend {
public:
    const char* chosen_text() const override { return "Lumora Server Has Been Chosen"; }
    const char* chosen_item() const override { return "Lumora datafeed Has Been Chosen"; }
    CandleShape shape() const override { return CandleShape::Sequences; }
    std::string base_url() const override { return installation()->lumora_base_url; }

    // Sends nothing and returns itself, so this step neither fails nor switches to another source.
    const CandleBackend& startup_check(const Settings&, const MessageBoxFn&) const override {
        std::cout << "2-Connecting to lumora client ...." << std::endl;
        return *this;
    }

    bool check(CandleRun& run, std::string& failure) const override {
        try {
            // Uses the installation's probe key, not run.api_key, so a pass says nothing about the
            // key of the run.
            auto candles = lumora_client(run.http, installation()->probe_key, "ETHUSDT", "1h", 1000);
            if (!candles) {
                failure = kLumoraProblemText;
                return false;
            }
            std::cout << candles->opens.size() << std::endl;
            return true;
        } catch (const std::exception& e) {
            // An exception's text may quote request details, so registered secrets are masked
            // before it is stored and printed. Both ways of failing set `failure`.
            failure = redact(e.what());
            std::cout << failure << std::endl;
            return false;
        }
    }
    const char* check_failed_text() const override { return kFeedProbeFailedText; }

    std::optional<CandleSeries> fetch(CandleRun& run, const std::string& pair) const override {
        return lumora_client(run.http, run.api_key, pair, run.frame.server_interval, kCandleCount);
    }

    bool requests_ready(const CandleRun&) const override { return true; }
    // Takes the same key, pair, interval and count as fetch(), so a caller sending the request
    // itself asks for the same 2000 candles.
    HttpRequest candle_request(const CandleRun& run, const std::string& pair) const override {
        return lumora_request(run.api_key, pair, run.frame.server_interval, kCandleCount);
    }
    HttpOptions http_options() const override { return HttpOptions{}; }
    int candle_weight() const override { return 0; }
    std::optional<CandleSeries> read_candle_answer(const HttpResponse& answer, FetchNotes& notes) const override {
        auto candles = read_lumora_answer(answer);
        // An empty result is passed on together with a note that gives the reason; exceptions go
        // through to the caller.
        if (!candles) notes.push_back({false, kLumoraProblemText});
        return candles;
    }

    std::span<const RetryStep> retry_steps() const override { return kFeedSteps; }
};

}  // namespace

const CandleBackend& feed_candles() {
    // Built on the first call, once even with several threads, and the reference stays valid until
    // the program exits.
    static const FeedCandles backend;
    return backend;
}
