#include "market/scan_fetcher.h"

#include <curl/curl.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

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

// The steady clock of the rate limits, which tests can move.
Clock::time_point steady_now() {
    return limit_now().steady;
}

// A rate-limit line goes where the sequential fetch says it: standard output and the console.
void note_line(FetchNotes& notes, const std::string& line) {
    if (line.empty()) return;
    notes.push_back({false, line});
    notes.push_back({true, line});
}

}  // namespace

struct ScanFetcher::Pair {
    std::string name;
    size_t attempts = 0;     // made so far
    bool active = false;     // a transfer is open
    bool done = false;       // written by the driver under m_, like `notes`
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
    std::unique_lock lock(m_);
    taken_ = std::max(taken_, index);
    curl_multi_wakeup(multi_);  // lets the pairs behind it start
    Pair& p = pairs_[index];
    // Every earlier pair is done: this pair's lines are written as they come.
    for (;;) {
        ended_.wait(lock, [&] { return p.done || !p.notes.empty(); });
        const FetchNotes notes = std::exchange(p.notes, {});
        const bool done = p.done;
        std::optional<CandleSeries> candles = done ? std::move(p.candles) : std::nullopt;
        lock.unlock();
        write_notes(notes);
        if (done) return candles;
        lock.lock();
    }
}

void ScanFetcher::add_notes(Pair& p, FetchNotes notes, bool done) {
    std::lock_guard lock(m_);
    p.notes.insert(p.notes.end(), std::make_move_iterator(notes.begin()), std::make_move_iterator(notes.end()));
    p.done = p.done || done;
    ended_.notify_all();
}

void ScanFetcher::drive() {
    try {
        for (;;) {
            {
                std::lock_guard lock(m_);
                if (stop_) break;
            }
            if (shutting_down()) break;
            start_due(steady_now());
            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                const auto slot = std::find_if(slots_.begin(), slots_.end(),
                                               [&](const auto& s) { return s->transfer.easy() == msg->easy_handle; });
                if (slot != slots_.end()) finish(**slot, msg->data.result);
            }
            drop_paused(steady_now());
            curl_multi_poll(multi_, nullptr, 0, static_cast<int>(time_to_next_start(steady_now()).count()), nullptr);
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
    const HttpOptions options = source_.http_options();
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
        const RateLimits::Verdict verdict = rate_limits().reserve(host, source_.candle_weight(), limit_now());
        add_limit_line(i, verdict.line);
        if (!verdict.go) {
            p.next = verdict.at;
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
    const size_t index = slot.pair;
    Pair& p = pairs_[index];
    slot.pair = kNoPair;
    p.active = false;
    const LimitNow now = limit_now();
    source_.note_answer_time(slot.host, now.steady - p.sent);
    std::string failure = kLumoraProblemText;
    FetchNotes notes;
    try {
        const HttpResponse answer = slot.transfer.finish(static_cast<CURLcode>(result));
        add_limit_line(index, rate_limits().on_answer(slot.host, answer, now));
        if (auto candles = source_.read_candle_answer(answer, notes)) {
            {
                std::lock_guard lock(m_);
                p.candles = std::move(candles);
            }
            add_notes(p, std::move(notes), true);
            return;
        }
    } catch (const std::exception& e) {
        failure = redact(e.what());
    }
    add_notes(p, std::move(notes));
    attempt_failed(p, failure, now.steady);
}

// A rate-limit line goes with the pair whose request met it, except while the run waits
// on an earlier pair: that pair is held by the same wait, and the run shows it at once
// rather than keep quiet for as long as the wait lasts.
void ScanFetcher::add_limit_line(size_t index, const std::string& line) {
    if (line.empty()) return;
    FetchNotes notes;
    note_line(notes, line);
    size_t to = index;
    {
        std::lock_guard lock(m_);
        if (taken_ < index && !pairs_[taken_].done) to = taken_;
    }
    add_notes(pairs_[to], std::move(notes));
}

// A pause that began (from any answer, on any thread) holds the transfers to its host
// that have no answer yet: their requests may still be waiting on a connection, and
// nothing may reach the host before the pause is over. They are made again after it.
void ScanFetcher::drop_paused(Clock::time_point now) {
    for (auto& slot : slots_) {
        if (slot->pair == kNoPair) continue;
        const Clock::time_point until = rate_limits().paused_until(slot->host);
        if (until <= now) continue;
        curl_off_t first_byte = 0;
        curl_easy_getinfo(slot->transfer.easy(), CURLINFO_STARTTRANSFER_TIME_T, &first_byte);
        if (first_byte > 0) continue;  // its answer is arriving: it is read as usual
        curl_multi_remove_handle(multi_, slot->transfer.easy());
        Pair& p = pairs_[slot->pair];
        slot->pair = kNoPair;
        p.active = false;
        p.next = until;
    }
}

void ScanFetcher::attempt_failed(Pair& p, const std::string& failure, Clock::time_point now) {
    const auto steps = source_.retry_steps();
    const RetryStep& step = steps[p.attempts];
    FetchNotes notes;
    CandleSource::note_failure(p.attempts, failure, step, notes);
    ++p.attempts;
    bool cut_short = false;
    if (step.wait.count() > 0) {
        const auto wait = fetch_wait_plan(step.wait);
        cut_short = !wait;
        if (wait) p.next = now + *wait;
    }
    add_notes(p, std::move(notes), cut_short || (p.attempts == steps.size() && step.wait.count() == 0));
}

milliseconds ScanFetcher::time_to_next_start(Clock::time_point now) const {
    milliseconds wait = kPollSlice;
    for (const Pair& p : pairs_)
        if (!p.done && !p.active && p.next > now) wait = std::min(wait, std::chrono::ceil<milliseconds>(p.next - now));
    return wait;
}
