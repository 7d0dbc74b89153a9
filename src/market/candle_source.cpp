/*
 * Runs the sequential fetch of a pair as a loop over the back-end's retry steps, and forwards the
 * request-building and answer-reading calls to that back-end with the run's shared state. Each
 * attempt is timed per host; a failed or empty one becomes notes, which are written before the
 * step's wait begins. Waits pass through a process-wide hook and scale under their own mutex,
 * while the timings sit under a mutex of the source.
 */
#include "market/candle_source.h"

#include <iostream>
#include <mutex>
#include <span>

#include "core/gui_bridge.h"
#include "core/installation.h"
#include "core/run_control.h"
#include "market/lumora_client.h"

namespace {

using std::chrono::milliseconds;

constexpr const char* kStars = "*********************\n";

std::mutex g_wait_mutex;
FetchWait g_wait_hook;
double g_wait_scale = 1.0;

// False means the wait was cut short and the caller must stop retrying. A plan of zero counts as a
// completed wait without sleeping.
bool fetch_wait(milliseconds d) {
    const auto plan = fetch_wait_plan(d);
    return plan && (plan->count() == 0 || interruptible_sleep(*plan));
}

void result_box(const char* text) {
    if (auto bridge = gui_bridge()) bridge->message_box(kResultCaption, text);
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

// Hook and scale are copied under the lock and the hook is called after its release, so a hook may
// call the setters without deadlock. Without a hook, 5000 ms at scale 0.01 gives 50 ms; fractions
// of a millisecond are dropped.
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
    : backend_(&candle_backend(settings)), run_(settings, time_frame(settings.time_frame)) {
    register_secret(run_.api_key);
    register_secret(run_.api_secret);
    register_secret(installation()->probe_key);
}

bool CandleSource::check_candle_source() {
    std::string failure;
    if (backend_->check(run_, failure)) return true;
    last_failure_ = failure;
    result_box(backend_->check_failed_text());
    return false;
}

std::string CandleSource::host() const {
    return host_of(backend_->base_url());
}

std::optional<CandleSeries> CandleSource::fetch_candles(const std::string& pair) {
    const std::string host = this->host();
    const auto steps = retry_steps();
    for (size_t i = 0; i < steps.size(); ++i) {
        // Stays the failure text when the back-end returns no candles without throwing, so an
        // empty answer is retried like an error.
        std::string failure = kLumoraProblemText;
        const auto start = std::chrono::steady_clock::now();
        try {
            auto candles = backend_->fetch(run_, pair);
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
        // A step with zero wait goes straight on. With waits of 5000, 5000 and 0 ms, three failed
        // attempts sleep twice and then return nothing.
        if (steps[i].wait.count() > 0 && !fetch_wait(steps[i].wait)) break;
    }
    return std::nullopt;
}

bool CandleSource::requests_ready() const {
    return backend_->requests_ready(run_);
}

HttpRequest CandleSource::candle_request(const std::string& pair) const {
    return backend_->candle_request(run_, pair);
}

HttpOptions CandleSource::http_options() const {
    return backend_->http_options();
}

int CandleSource::candle_weight() const {
    return backend_->candle_weight();
}

std::optional<CandleSeries> CandleSource::read_candle_answer(const HttpResponse& answer, FetchNotes& notes) const {
    return backend_->read_candle_answer(answer, notes);
}

std::span<const RetryStep> CandleSource::retry_steps() const {
    return backend_->retry_steps();
}

void CandleSource::note_failure(size_t index, const std::string& failure, const RetryStep& step, FetchNotes& notes) {
    // The printed number is the index plus 2, so the first failed attempt reads "Error 2".
    notes.push_back({false, kStars + std::string("Error ") + std::to_string(index + 2) + " was=" + failure});
    notes.push_back({true, kStars});
    notes.push_back({true, failure});
    if (step.advice) notes.push_back({true, step.advice});
}

void CandleSource::note_answer_time(const std::string& host, std::chrono::steady_clock::duration d) {
    std::lock_guard lock(pace_mutex_);
    // A host's first answer creates its entry with zero total and count.
    auto& [total, count] = pace_[host];
    total += d;
    ++count;
}

CandleSource::HostPace CandleSource::slowest_host() const {
    std::lock_guard lock(pace_mutex_);
    HostPace slowest;
    for (const auto& [host, pace] : pace_) {
        // The count is at least 1 here, because entries are created only where it is incremented.
        const double mean = std::chrono::duration<double>(pace.first).count() / pace.second;
        // The empty-host test admits the first entry even at a mean of 0; on a tie the earlier
        // host in map order stays.
        if (slowest.host.empty() || mean > slowest.mean_seconds) slowest = {host, mean, pace.second};
    }
    return slowest;
}
