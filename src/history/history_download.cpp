#include "history/history_download.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/clock.h"
#include "core/installation.h"
#include "core/run_control.h"
#include "market/exchange_client.h"
#include "market/http_client.h"
#include "market/lumora_client.h"
#include "market/rate_limits.h"

namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::int64_t kDayMs = 86'400'000;
// Weekly candles open on Mondays; the epoch fell on a Thursday.
constexpr std::int64_t kWeekGridOffsetMs = 4 * kDayMs;
// Attempts of one request that fails in a way that may pass (no answer, a 5xx).
constexpr int kAttempts = 3;
constexpr milliseconds kRetryWait{1000};
// Rate-limit answers (429, 418) taken for one request before the download gives up.
constexpr int kMostLimitAnswers = 20;
// A wait for the host longer than this (a ban of hours) ends the download: nobody
// watches a history download for that long, and what it stored is kept for the next.
constexpr std::chrono::minutes kLongestWait{5};
// How long a wait sleeps before it looks at the cancel flag again.
constexpr milliseconds kWaitSlice{100};

// Ends the whole download: the pairs not reached are not fetched.
struct StopAll : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct Cancelled {};
// A Lumora server without the kline path (404): its data feed is all it has.
struct NoKlinePath {};

std::int64_t to_ms(WallClock::time_point t) {
    return std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count();
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

bool is_pair_name(const std::string& s) {
    return !s.empty() && s.size() <= 30 &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isupper(c) || std::isdigit(c); });
}

std::optional<std::int64_t> whole_number(const std::string& text) {
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// "YYYY-MM-DD HH:MM:SS" (UTC, the reference server's dates) as milliseconds.
std::optional<std::int64_t> utc_date_ms(const std::string& text) {
    int y, mo, d, h, mi, s;
    char tail;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6)
        return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                          std::chrono::day(static_cast<unsigned>(d))};
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0) return std::nullopt;
    const auto t =
        std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(s);
    return std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count();
}

// Rows by open time, each once (of two with one open time, the later in the answer),
// within [from, to].
std::vector<StoredCandle> in_order(std::vector<StoredCandle> rows, std::int64_t from, std::int64_t to) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const StoredCandle& a, const StoredCandle& b) { return a.open_time < b.open_time; });
    std::vector<StoredCandle> out;
    out.reserve(rows.size());
    for (const StoredCandle& r : rows) {
        if (r.open_time < from || r.open_time > to) continue;
        if (!out.empty() && out.back().open_time == r.open_time)
            out.back() = r;
        else
            out.push_back(r);
    }
    return out;
}

class Downloader {
public:
    Downloader(CandleStore& store, const HistoryRequest& request, const HistoryOptions& options)
        : store_(store),
          request_(request),
          options_(options),
          frame_(time_frame(request.frame_code)),
          key_(frame_.exchange_interval),
          frame_ms_(frame_length_ms(frame_)),
          base_(options.source == HistorySource::Exchange ? installation()->binance_base_url
                                                          : installation()->lumora_base_url),
          host_(host_of(base_)),
          weight_(options.source == HistorySource::Exchange ? ExchangeClient::kCandlesWeight : 0) {
        if (options.source == HistorySource::Exchange) rate_limits().set_budget(host_, own_weight_budget());
        result_.to_ms = now();
        result_.from_ms = history_span_start(result_.to_ms, request.days, frame_);
        result_.host = host_;
    }

    // The pairs go to as many lanes as the scan keeps connections ([scan] connections),
    // each lane one pair at a time, its pages in order; the results keep the pairs' order.
    HistoryResult run() {
        const size_t n = request_.pairs.size();
        progress_.pairs_total = n;
        result_.pairs.resize(n);
        std::atomic<size_t> next{0};
        if (base_.empty())
            stopped_ = result_.failure = "installation.ini gives no address for the Lumora server ([lumora] base_url)";
        if (!stopped_.empty()) next = n;
        const auto lane = [&] {
            try {
                HttpClient http(HttpOptions{ExchangeClient::kTimeLimit, 64u << 20, options_.cancel});
                for (size_t i; (i = next++) < n;) take_pair(i, http);
            } catch (const std::exception& e) {  // no HTTP handle to be had
                std::lock_guard lock(m_);
                if (stopped_.empty()) stopped_ = result_.failure = e.what();
            }
        };
        const size_t lanes = std::clamp<size_t>(static_cast<size_t>(installation()->scan_connections), 1, n);
        std::vector<std::thread> others;
        for (size_t k = 1; k < lanes; ++k) others.emplace_back(lane);
        lane();
        for (auto& t : others) t.join();
        std::lock_guard lock(m_);
        for (size_t i = 0; i < n; ++i)  // left by a lane that could not start
            if (result_.pairs[i].pair.empty())
                result_.pairs[i] = {request_.pairs[i], 0, 0, {}, 0, "not fetched: " + stopped_, {}};
        progress_.pair.clear();
        report();
        return std::move(result_);
    }

private:
    std::int64_t now() const { return options_.now_ms ? options_.now_ms : to_ms(wall_now()); }
    bool cancelled() const { return options_.cancel && options_.cancel->load(); }
    // With m_ held, so that the calls come one at a time.
    void report() {
        if (options_.progress) options_.progress(progress_);
    }

    void take_pair(size_t i, HttpClient& http) {
        PairHistory ph;
        ph.pair = request_.pairs[i];
        bool go;
        {
            std::lock_guard lock(m_);
            go = stopped_.empty();
            progress_.pair = ph.pair;
        }
        if (go) fetch_pair(ph, http);
        std::lock_guard lock(m_);
        if (!go) {
            ph.error = "not fetched: " + stopped_;
            try {
                tally(ph);
            } catch (const std::exception&) {
            }
        }
        result_.pairs[i] = std::move(ph);
        ++progress_.pairs_done;
        report();
    }

    void fetch_pair(PairHistory& ph, HttpClient& http) {
        try {
            if (feed_only_)
                fetch_from_feed(ph, http);
            else
                try {
                    fetch_missing(ph, http);
                } catch (const NoKlinePath&) {
                    feed_only_ = true;
                    fetch_from_feed(ph, http);
                }
        } catch (const Cancelled&) {
            std::lock_guard lock(m_);
            result_.cancelled = true;
            if (stopped_.empty()) stopped_ = "the download was cancelled";
            ph.error = "cancelled";
        } catch (const StopAll& e) {
            std::lock_guard lock(m_);
            ph.error = e.what();
            if (stopped_.empty()) stopped_ = result_.failure = e.what();
        } catch (const SqliteError& e) {
            // The store fails for every pair alike (a full disk): nothing more is fetched.
            std::lock_guard lock(m_);
            ph.error =
                e.disk_full() ? std::string(e.what()) + "; what was stored before is kept" : std::string(e.what());
            if (stopped_.empty()) stopped_ = result_.failure = ph.error;
        } catch (const std::exception& e) {
            ph.error = redact(e.what());  // this pair alone: an unknown symbol, an answer of another shape
        }
        try {
            std::lock_guard lock(m_);
            tally(ph);
        } catch (const std::exception& e) {
            if (ph.error.empty()) ph.error = e.what();
        }
    }

    // What the store lacks of the span: before its oldest candle, and after its newest.
    void fetch_missing(PairHistory& ph, HttpClient& http) {
        const std::int64_t from = result_.from_ms, to = result_.to_ms;
        std::optional<std::int64_t> newest, oldest;
        {
            std::lock_guard lock(m_);
            newest = store_.newest_open_time(ph.pair, key_);
            oldest = store_.oldest_open_time(ph.pair, key_, from);
        }
        if (!newest || !oldest) return fetch_range(ph, http, from, to);
        if (*oldest > from) fetch_range(ph, http, from, *oldest - 1);
        fetch_range(ph, http, std::max(from, *newest + frame_ms_), to);
    }

    void fetch_range(PairHistory& ph, HttpClient& http, std::int64_t from, std::int64_t to) {
        for (std::int64_t cursor = from; cursor <= to;) {
            if (cancelled()) throw Cancelled{};
            std::size_t answered = 0;
            std::int64_t closed_by = 0;
            const std::vector<StoredCandle> rows = page(http, ph.pair, cursor, to, answered, closed_by);
            if (rows.empty()) return;
            store(ph, rows, closed_by);
            // The newest candle is still forming, or the exchange has no more: the end.
            if (rows.back().close_time >= closed_by || answered < static_cast<std::size_t>(kHistoryPageCandles)) return;
            cursor = rows.back().open_time + frame_ms_;
        }
    }

    void store(PairHistory& ph, const std::vector<StoredCandle>& rows, std::int64_t closed_by) {
        std::lock_guard lock(m_);
        const auto n = static_cast<std::int64_t>(store_.merge(ph.pair, key_, rows, closed_by));
        ph.fetched += n;
        progress_.candles_fetched += n;
        report();
    }

    // One page of klines from `from` on; `answered` tells how many rows the answer held.
    std::vector<StoredCandle> page(HttpClient& http, const std::string& pair, std::int64_t from, std::int64_t to,
                                   std::size_t& answered, std::int64_t& closed_by) {
        const HttpParams query{{"symbol", pair},
                               {"interval", key_},
                               {"startTime", std::to_string(from)},
                               {"endTime", std::to_string(to)},
                               {"limit", std::to_string(kHistoryPageCandles)}};
        const HttpResponse answer = send(http, HttpRequest::get(base_ + "/api/v3/klines?" + encode_params(query)));
        if (answer.status == 404 && options_.source == HistorySource::Feed) throw NoKlinePath{};
        closed_by = closed_time(answer);
        const CandleSeries candles = ExchangeClient::read_candles(answer);
        answered = candles.size();
        std::vector<StoredCandle> rows;
        rows.reserve(answered);
        for (size_t i = 0; i < answered; ++i) {
            const auto open_time = whole_number(candles.exchange_rows[i][0]);
            if (!open_time)
                throw std::runtime_error("Unexpected answer: a kline row's open time is not a whole number");
            rows.push_back({*open_time, *open_time + frame_ms_ - 1, candles.opens[i], candles.highs[i], candles.lows[i],
                            candles.closes[i], candles.volumes[i]});
        }
        return in_order(std::move(rows), from, to);
    }

    // A Lumora server with only its data feed: the newest candles it gives by count.
    void fetch_from_feed(PairHistory& ph, HttpClient& http) {
        const HttpResponse answer =
            send(http, lumora_request(options_.feed_key, ph.pair, frame_.server_interval, kFeedHistoryCandles));
        const std::int64_t closed_by = closed_time(answer);
        const auto candles = read_lumora_answer(answer);
        if (!candles)
            throw std::runtime_error(std::string(kLumoraProblemText) + " (HTTP " + std::to_string(answer.status) + ")");
        std::vector<StoredCandle> rows;
        for (size_t i = 0; i < candles->size(); ++i) {
            const auto open_time = i < candles->dates.size() ? utc_date_ms(candles->dates[i]) : std::nullopt;
            if (!open_time)
                throw std::runtime_error("The data feed's candles carry no open time the candle store can read");
            rows.push_back({*open_time, *open_time + frame_ms_ - 1, candles->opens[i], candles->highs[i],
                            candles->lows[i], candles->closes[i], candles->volumes[i]});
        }
        rows = in_order(std::move(rows), result_.from_ms, result_.to_ms);
        if (!rows.empty()) store(ph, rows, closed_by);
        if (rows.empty() || rows.front().open_time > result_.from_ms + frame_ms_)
            ph.note = "the data feed gives only its newest " + std::to_string(kFeedHistoryCandles) + " candles" +
                      (rows.empty() ? std::string() : ", from " + utc_minute_text(rows.front().open_time));
    }

    // The moment before which a candle has closed: the span's end, or the answer's Date
    // when that is earlier (a clock ahead of the exchange's must not take the forming
    // candle for a closed one).
    std::int64_t closed_time(const HttpResponse& answer) const {
        std::int64_t t = now();
        if (const auto date = parse_http_date(answer.header("date"))) t = std::min(t, to_ms(*date));
        return t;
    }

    // Sends within the host's weight budget and pauses, again after a rate-limit answer
    // and (a few times) after a failure that may pass. Error answers go to the caller.
    HttpResponse send(HttpClient& http, const HttpRequest& request) {
        int failures = 0, limit_answers = 0;
        for (;;) {
            wait_turn();
            {
                std::lock_guard lock(m_);
                ++result_.requests;
                result_.weight += weight_;
            }
            HttpResponse answer;
            try {
                answer = http.send(request);
            } catch (const HttpError& e) {
                if (cancelled()) throw Cancelled{};
                if (shutting_down() || ++failures >= kAttempts)
                    throw StopAll(host_ + " cannot be reached: " + std::string(e.what()));
                sleep(kRetryWait);
                continue;
            }
            say(rate_limits().on_answer(host_, answer, limit_now()));
            if (answer.status == 429 || answer.status == 418) {
                if (++limit_answers > kMostLimitAnswers)
                    throw StopAll(host_ + " keeps answering HTTP " + std::to_string(answer.status));
                // Without a Retry-After the rate limits set no pause: a short one of our own.
                if (rate_limits().paused_until(host_) <= limit_now().steady) sleep(kRetryWait);
                continue;
            }
            if (answer.status >= 500 && ++failures < kAttempts) {
                sleep(kRetryWait);
                continue;
            }
            return answer;
        }
    }

    // Waits until the host takes a request of our weight, and counts it.
    void wait_turn() {
        for (;;) {
            if (cancelled()) throw Cancelled{};
            const LimitNow at = limit_now();
            const RateLimits::Verdict v = rate_limits().reserve(host_, weight_, at);
            say(v.line);
            if (v.go) return;
            if (v.at - at.steady > kLongestWait)
                throw StopAll(host_ + " takes no requests for " +
                              std::to_string(std::chrono::ceil<std::chrono::minutes>(v.at - at.steady).count()) +
                              " minutes; the download stopped and keeps what it stored");
            sleep(std::chrono::ceil<milliseconds>(v.at - at.steady));
        }
    }

    // Sleeps up to `d`, in slices that watch the cancel flag and shutdown.
    void sleep(milliseconds d) {
        const auto until = Steady::now() + d;
        for (auto left = d; left > milliseconds(0); left = std::chrono::ceil<milliseconds>(until - Steady::now())) {
            if (cancelled()) throw Cancelled{};
            if (!interruptible_sleep(std::min(left, kWaitSlice))) throw StopAll("the program is shutting down");
        }
    }

    // The pair's candles in the span now, its newest one and the holes between (m_ held).
    void tally(PairHistory& ph) const {
        ph.newest_open_time = store_.newest_open_time(ph.pair, key_);
        ph.stored = store_.count(ph.pair, key_, result_.from_ms, result_.to_ms);
        const auto first = store_.oldest_open_time(ph.pair, key_, result_.from_ms);
        if (!first || !ph.newest_open_time || frame_.code == 7) return;
        const std::int64_t expected = (*ph.newest_open_time - *first) / frame_ms_ + 1;
        ph.missing = std::max<std::int64_t>(0, expected - ph.stored);
    }

    CandleStore& store_;
    const HistoryRequest& request_;
    const HistoryOptions& options_;
    const TimeFrame& frame_;
    const std::string key_;
    const std::int64_t frame_ms_;
    const std::string base_, host_;
    const int weight_;
    std::mutex m_;  // the store (one connection), the result, the progress and its calls
    HistoryResult result_;
    HistoryProgress progress_;
    std::string stopped_;  // why the pairs not reached are not fetched
    std::atomic<bool> feed_only_{false};
};

}  // namespace

HistorySource history_source(const Settings& settings) {
    // Without a Lumora address there is no feed to ask: the exchange's candles need no key.
    if (settings.broker() == 1 || installation()->lumora_base_url.empty()) return HistorySource::Exchange;
    return HistorySource::Feed;
}

void check_history_days(long long days) {
    if (days < 1 || days > kMaxHistoryDays)
        throw std::invalid_argument("Days back must be a whole number from 1 to " + std::to_string(kMaxHistoryDays) +
                                    " (not " + std::to_string(days) + ").");
}

std::int64_t frame_length_ms(const TimeFrame& frame) {
    return static_cast<std::int64_t>(frame.g_interval) * 60'000;
}

std::int64_t history_span_start(std::int64_t now_ms, int days, const TimeFrame& frame) {
    const std::int64_t len = frame_length_ms(frame);
    const std::int64_t offset = frame.code == 7 ? kWeekGridOffsetMs : 0;
    const std::int64_t start = now_ms - static_cast<std::int64_t>(days) * kDayMs;
    return floor_div(start - offset, len) * len + offset;
}

void check_history_request(const HistoryRequest& request) {
    check_history_days(request.days);
    if (request.pairs.empty()) throw std::invalid_argument("No pairs to download.");
    for (const std::string& p : request.pairs)
        if (!is_pair_name(p))
            throw std::invalid_argument("Not a pair name: \"" + p + "\" (letters and digits, ETHUSDT)");
    if (!find_time_frame(request.frame_code))
        throw std::invalid_argument("Unknown time frame: " + std::to_string(request.frame_code));
}

HistoryResult download_history(CandleStore& store, const HistoryRequest& request, const HistoryOptions& options) {
    check_history_request(request);
    return Downloader(store, request, options).run();
}

std::string utc_minute_text(std::int64_t ms) {
    const auto t = std::chrono::sys_time<milliseconds>(milliseconds(ms));
    const auto day = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::year_month_day ymd(day);
    const std::chrono::hh_mm_ss hms(std::chrono::floor<std::chrono::seconds>(t - day));
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d UTC", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()));
    return buf;
}
