#include "market/scan_fetcher.h"

#include <curl/curl.h>

#include <algorithm>
#include <limits>

#include "core/run_control.h"
#include "market/http_transfer.h"
#include "market/lumora_client.h"
#include "market/rate_limits.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest the driver sleeps without looking at the shutdown flag.
constexpr milliseconds kPollSlice{50};
constexpr size_t kNoPair = std::numeric_limits<size_t>::max();

}  // namespace

struct ScanFetcher::Pair {
    std::string name;
    size_t attempts = 0;     // made so far
    bool active = false;     // a transfer is open
    bool done = false;       // written by the driver under m_
    Clock::time_point next;  // earliest start of the next attempt, or the end of the last wait
    Clock::time_point sent;
    std::optional<CandleSeries> candles;
    FetchNotes notes;
};

struct ScanFetcher::Slot {
    HttpTransfer transfer;
    size_t pair = kNoPair;
    std::string host;
};

ScanFetcher::ScanFetcher(CandleSource& source, std::vector<std::string> pairs, int connections)
    : source_(source), connections_(std::max(1, connections)), lookahead_(4 * static_cast<size_t>(connections_)) {
    pairs_.resize(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) pairs_[i].name = std::move(pairs[i]);
    curl_global_setup();
    multi_ = curl_multi_init();
    if (!multi_) throw HttpError("Cannot create an HTTP handle");
    curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(connections_));
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(connections_));
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    for (int i = 0; i < connections_; ++i) slots_.push_back(std::make_unique<Slot>());
    thread_ = std::thread([this] { drive(); });
}

ScanFetcher::~ScanFetcher() {
    {
        std::lock_guard lock(m_);
        stop_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
    for (auto& slot : slots_)
        if (slot->pair != kNoPair) curl_multi_remove_handle(multi_, slot->transfer.easy());
    slots_.clear();
    curl_multi_cleanup(multi_);
}

std::optional<CandleSeries> ScanFetcher::take(size_t index) {
    std::optional<CandleSeries> candles;
    FetchNotes notes;
    {
        std::unique_lock lock(m_);
        taken_ = std::max(taken_, index);
        curl_multi_wakeup(multi_);  // lets the pairs behind it start
        ended_.wait(lock, [&] { return pairs_[index].done; });
        candles = std::move(pairs_[index].candles);
        notes = std::move(pairs_[index].notes);
    }
    write_notes(notes);
    return candles;
}

void ScanFetcher::drive() {
    try {
        for (;;) {
            {
                std::lock_guard lock(m_);
                if (stop_) break;
            }
            if (shutting_down()) break;
            start_due(Clock::now());
            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                const auto slot = std::find_if(slots_.begin(), slots_.end(),
                                               [&](const auto& s) { return s->transfer.easy() == msg->easy_handle; });
                if (slot != slots_.end()) finish(**slot, msg->data.result);
            }
            curl_multi_poll(multi_, nullptr, 0, static_cast<int>(time_to_next_start(Clock::now()).count()), nullptr);
        }
    } catch (...) {
        // Out of memory and the like: the pairs still open end without candles below.
    }
    // Stopped, shut down or failed: whatever is open ends without candles.
    std::lock_guard lock(m_);
    for (Pair& p : pairs_) p.done = true;
    ended_.notify_all();
}

void ScanFetcher::start_due(Clock::time_point now) {
    size_t limit;
    {
        std::lock_guard lock(m_);
        limit = std::min(pairs_.size(), taken_ + 1 + lookahead_);
    }
    const auto steps = source_.retry_steps();
    const HttpOptions options = source_.broker() == 1 ? HttpOptions{ExchangeClient::kTimeLimit} : HttpOptions{};
    for (size_t i = 0; i < limit; ++i) {
        Pair& p = pairs_[i];
        if (p.done || p.active || now < p.next) continue;
        if (p.attempts == steps.size()) {  // the wait after the last attempt is over
            std::lock_guard lock(m_);
            p.done = true;
            ended_.notify_all();
            continue;
        }
        const auto free = std::find_if(slots_.begin(), slots_.end(), [](const auto& s) { return s->pair == kNoPair; });
        if (free == slots_.end()) break;  // the earlier pairs go first
        HttpRequest request;
        try {
            request = source_.candle_request(p.name);
        } catch (const std::exception& e) {
            attempt_failed(p, redact(e.what()), now);
            continue;
        }
        const std::string host = host_of(request.url);
        const auto wall = RateLimits::Clock::now();
        const auto at = rate_limits().reserve(host, source_.candle_weight(), wall);
        if (at > wall) {
            p.next = now + std::chrono::ceil<milliseconds>(at - wall);
            continue;
        }
        Slot& slot = **free;
        slot.transfer.prepare(request, options);
        slot.pair = i;
        slot.host = host;
        p.active = true;
        p.sent = now;
        curl_multi_add_handle(multi_, slot.transfer.easy());
    }
}

void ScanFetcher::finish(Slot& slot, int result) {
    curl_multi_remove_handle(multi_, slot.transfer.easy());
    Pair& p = pairs_[slot.pair];
    slot.pair = kNoPair;
    p.active = false;
    const Clock::time_point now = Clock::now();
    source_.note_answer_time(slot.host, now - p.sent);
    std::string failure = kLumoraProblemText;
    try {
        const HttpResponse answer = slot.transfer.finish(static_cast<CURLcode>(result));
        rate_limits().on_answer(slot.host, answer, RateLimits::Clock::now());
        if (auto candles = source_.read_candle_answer(answer, p.notes)) {
            std::lock_guard lock(m_);
            p.candles = std::move(candles);
            p.done = true;
            ended_.notify_all();
            return;
        }
    } catch (const std::exception& e) {
        failure = redact(e.what());
    }
    attempt_failed(p, failure, now);
}

void ScanFetcher::attempt_failed(Pair& p, const std::string& failure, Clock::time_point now) {
    const auto steps = source_.retry_steps();
    const RetryStep& step = steps[p.attempts];
    CandleSource::note_failure(p.attempts, failure, step, p.notes);
    ++p.attempts;
    bool cut_short = false;
    if (step.wait.count() > 0) {
        const auto wait = fetch_wait_plan(step.wait);
        cut_short = !wait;
        if (wait) p.next = now + *wait;
    }
    if (cut_short || (p.attempts == steps.size() && step.wait.count() == 0)) {
        std::lock_guard lock(m_);
        p.done = true;
        ended_.notify_all();
    }
}

milliseconds ScanFetcher::time_to_next_start(Clock::time_point now) const {
    milliseconds wait = kPollSlice;
    for (const Pair& p : pairs_)
        if (!p.done && !p.active && p.next > now) wait = std::min(wait, std::chrono::ceil<milliseconds>(p.next - now));
    return wait;
}
