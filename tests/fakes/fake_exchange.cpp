/*
 * Answers spot-market REST requests on a loopback server from state that a test scripts
 * beforehand, and records what was asked. A matched request passes the latency delay, the path log
 * and, for all but ping and time, the signature and symbol checks before its member handler runs;
 * a last step then adds the weight and Date headers. The test's thread and the server's workers
 * share the scripts, histories and logs under m_, while the counters, latency and clock shift are
 * atomics. Setters affect requests handled after the call.
 */
#include "fakes/fake_exchange.h"

#include "core/clock.h"
#include "market/hmac_sha256.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

const std::string FakeExchange::kKey = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A";
const std::string FakeExchange::kSecret = "NhqMdurVZNhDcYAxH3XZu3Mcz5G0HFvS2l1XCnSvHtJF41MWplbaD0D1H7pFTf7v";

namespace {

// route() turns away any other symbol before the handler runs, so a history set for a symbol
// missing here is never served.
const std::set<std::string> kSymbols{"ETHUSDT", "BTCUSDT", "ETCUSDT", "BCHUSDT", "XRPUSDT"};
// Matching is case-sensitive: "1m" and "1M" are separate entries.
const std::set<std::string> kIntervals{"1m", "3m", "5m",  "15m", "30m", "1h", "2h", "4h",
                                       "6h", "8h", "12h", "1d",  "3d",  "1w", "1M"};

// The HTTP status and the code inside the JSON body are separate values. The msg goes into the
// body unescaped, so it must hold no quotes or backslashes.
struct ApiError {
    int status;
    int code;
    const char* msg;
};
const ApiError kNoKey{401, -2014, "API-key format invalid."};
const ApiError kWrongKey{401, -2015, "Invalid API-key, IP, or permissions for action."};
const ApiError kBadSignature{400, -1022, "Signature for this request is not valid."};
const ApiError kStale{400, -1021, "Timestamp for this request is outside of the recvWindow."};
const ApiError kBadSymbol{400, -1121, "Invalid symbol."};
const ApiError kBadInterval{400, -1120, "Invalid interval."};

void answer_error(httplib::Response& res, const ApiError& e) {
    res.status = e.status;
    res.set_content("{\"code\":" + std::to_string(e.code) + ",\"msg\":\"" + e.msg + "\"}",
                    "application/json;charset=UTF-8");
}

std::string hmac_hex(const std::string& key, const std::string& msg) {
    return hmac_sha256_hex(key, msg);
}

// An IMF-fixdate ("Wed, 21 Oct 2015 07:28:00 GMT").
std::string http_date(std::chrono::system_clock::time_point t) {
    static const char* days[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};  // 1970-01-01 was a Thursday
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Flooring to the day leaves the time of day as the remainder, and flooring to seconds drops
    // the fraction.
    const auto day = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::year_month_day ymd(day);
    const std::chrono::hh_mm_ss hms(std::chrono::floor<std::chrono::seconds>(t) - day);
    char buf[64];
    // Day 0 is index 0, Thursday. For 21 Oct 2015 the day count is 16729, and 16729 % 7 = 6 gives
    // "Wed". Times before 1970 would give a negative index.
    std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT", days[day.time_since_epoch().count() % 7],
                  static_cast<unsigned>(ymd.day()), months[static_cast<unsigned>(ymd.month()) - 1],
                  static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
    return buf;
}

// The exchange's time (serverTime, the freshness of signed requests) is the program's
// clock: a test that fixes the time fixes it here too, as a well-set machine agrees with
// the exchange.
long long now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(wall_now().time_since_epoch()).count();
}

}  // namespace

FakeExchange::FakeExchange() {
    auto& s = http_.server();
    // Runs before a route is chosen; Unhandled lets the routing go on. The sleep is outside m_, so
    // delayed requests wait side by side and not one after another.
    s.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
        if (const int ms = latency_ms_) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // The weight of each request, counted per calendar minute and reported on every answer.
    s.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        static const std::map<std::string, int> weights{{"/api/v3/ping", 1},
                                                        {"/api/v3/time", 1},
                                                        {"/api/v3/klines", 2},
                                                        {"/api/v3/openOrders", 6},
                                                        {"/api/v3/account", 20}};
        // m_ is not recursive, so this relies on the handlers having released it when they return.
        std::lock_guard lock(m_);
        const long long minute = std::chrono::floor<std::chrono::minutes>(clock().time_since_epoch()).count();
        // The first request of a different minute clears the sum and then counts itself. A klines
        // and an account request in one minute report 2, then 22, plus other_weight_.
        if (minute != weight_minute_) {
            weight_minute_ = minute;
            used_weight_ = 0;
        }
        const auto w = weights.find(req.path);
        used_weight_ += w == weights.end() ? 1 : w->second;
        // other_weight_ is added only to the reported figure, so it stays in force when the minute
        // changes.
        res.set_header("X-MBX-USED-WEIGHT-1M", std::to_string(used_weight_ + other_weight_));
        res.set_header("Date", http_date(clock()));
    });
    s.Get("/api/v3/ping", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(m_);
        paths_.push_back(req.path);
        res.set_content("{}", "application/json;charset=UTF-8");
    });
    s.Get("/api/v3/time", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(m_);
        paths_.push_back(req.path);
        // serverTime comes from now_ms(), so shift_clock() does not move it, although the Date
        // header of the same answer does move.
        res.set_content("{\"serverTime\":" + std::to_string(now_ms()) + "}", "application/json;charset=UTF-8");
    });
    route("/api/v3/klines", false, &FakeExchange::klines);
    route("/api/v3/account", true, &FakeExchange::account);
    route("/api/v3/openOrders", true, &FakeExchange::open_orders);
    // Started last, with every route in place. http_ is also the last member declared, so it is
    // destroyed first and its threads end while the state they use still exists.
    http_.start();
}

// Wraps a member handler with the steps the routes share. The signature check comes before the
// symbol check, so a badly signed request with an unknown symbol gets the signature error.
void FakeExchange::route(const char* path, bool is_signed, Handler answer) {
    http_.server().Get(path, [this, is_signed, answer](const httplib::Request& req, httplib::Response& res) {
        {
            // The lock ends with this block because check_signed() and the handlers lock m_
            // themselves; holding it longer would deadlock. Rejected requests are logged too.
            std::lock_guard lock(m_);
            paths_.push_back(req.path);
        }
        if (is_signed && !check_signed(req, res)) return;
        if (req.has_param("symbol") && !kSymbols.count(req.get_param_value("symbol")))
            return answer_error(res, kBadSymbol);
        (this->*answer)(req, res);
    });
}

// On failure the error is already written to res and the caller must only return. The first
// failing check decides the answer: key header missing, key wrong, signature, then timestamp.
bool FakeExchange::check_signed(const httplib::Request& req, httplib::Response& res) {
    if (!req.has_header("X-MBX-APIKEY")) return answer_error(res, kNoKey), false;
    if (req.get_header_value("X-MBX-APIKEY") != kKey) return answer_error(res, kWrongKey), false;
    // The signature signs the raw query that precedes it, byte for byte.
    auto q = req.target.find('?');
    // Taken from the raw target, since decoded parameters could differ from the bytes the client
    // signed.
    std::string query = q == std::string::npos ? "" : req.target.substr(q + 1);
    auto s = query.rfind("&signature=");
    // The signature must be the last parameter, as all that follows "&signature=" (11 characters)
    // is compared. For "a=1&timestamp=5&signature=ff" the signed text is "a=1&timestamp=5".
    if (s == std::string::npos || hmac_hex(kSecret, query.substr(0, s)) != query.substr(s + 11)) {
        ++bad_signatures_;
        return answer_error(res, kBadSignature), false;
    }
    long long ts = req.has_param("timestamp") ? std::stoll(req.get_param_value("timestamp")) : 0;
    // With now at 10000, timestamps from 5000 to 10999 pass, while 4999 and 11000 are stale. A
    // missing timestamp counts as 0. A recvWindow sent by the client is not read.
    if (ts >= now_ms() + 1000 || now_ms() - ts > 5000) return answer_error(res, kStale), false;
    ++signed_ok_;
    std::lock_guard lock(m_);
    timestamps_.push_back(ts);
    return true;
}

// Picks the answer in a fixed order: bad interval, ban after a pause, queued limit, counted
// failure, history, generated rows. m_ is held throughout, so parallel requests take scripted
// answers one at a time.
void FakeExchange::klines(const httplib::Request& req, httplib::Response& res) {
    // Taken before waiting for m_, but after the set_latency() delay, which has already passed in
    // the pre-routing step.
    const auto arrived = std::chrono::steady_clock::now();
    std::string interval = req.get_param_value("interval");
    std::lock_guard lock(m_);
    intervals_.push_back(interval);
    const auto param = [&](const char* name) {
        return req.has_param(name) ? std::stoll(req.get_param_value(name)) : -1LL;
    };
    queries_.push_back({req.get_param_value("symbol"), interval, param("startTime"), param("endTime"),
                        static_cast<int>(param("limit"))});
    // The request is in queries_ by now, but it uses up no scripted answer and adds no entry to
    // klines_calls_.
    if (!kIntervals.count(interval)) return answer_error(res, kBadInterval);
    // Status 200 stands for no limit. A queued 200 is used up like any other entry and lets its
    // request fall through to the branches below, counted failures included.
    Limit limit = limits_.empty() ? Limit{200, "", -1} : limits_.front();
    if (!limits_.empty()) limits_.pop_front();
    // The ban replaces the entry just popped, which is then lost, and fires once. Its own
    // Retry-After starts a new pause below.
    if (ban_after_pause_ && pause_ends_ && clock() >= *pause_ends_) {
        limit = {418, std::to_string(*ban_after_pause_), -1};
        ban_after_pause_.reset();
    }
    if (limit.status != 200) {
        // Only a plain number of at most 9 digits starts a pause, which keeps stoll in range: "30"
        // ends it 30 seconds from now. Other text is sent as it is and leaves pause_ends_ alone.
        if (!limit.retry_after.empty() &&
            std::all_of(limit.retry_after.begin(), limit.retry_after.end(),
                        [](unsigned char c) { return std::isdigit(c) != 0; }) &&
            limit.retry_after.size() < 10)
            pause_ends_ = clock() + std::chrono::seconds(std::stoll(limit.retry_after));
        res.status = limit.status;
        res.set_content(
            R"({"code":-1003,"msg":"Too much request weight used; current limit is 6000 request weight per 1 MINUTE."})",
            "application/json;charset=UTF-8");
        res.set_header("Retry-After", limit.date_in >= 0 ? http_date(clock() + std::chrono::seconds(limit.date_in))
                                                         : limit.retry_after);
    } else if (klines_failures_ > 0) {
        // Reached only when no limit applied, so one queued 429 followed by fail_klines(2, ...)
        // gives the 429 first and then the two failures.
        --klines_failures_;
        res.status = fail_status_;
        res.set_content(fail_body_, "application/json;charset=UTF-8");
        if (fail_retry_after_ >= 0) res.set_header("Retry-After", std::to_string(fail_retry_after_));
    } else if (auto h = histories_.find({req.get_param_value("symbol"), interval}); h != histories_.end()) {
        res.set_content(history_page(h->second, req), "application/json;charset=UTF-8");
    } else {
        // Here limit is a row count and hides the Limit above. Unlike history_page(), this path
        // has no cap of 1000.
        int limit = req.has_param("limit") ? std::stoi(req.get_param_value("limit")) : 500;
        res.set_content(klines_json(limit), "application/json;charset=UTF-8");
    }
    klines_calls_.push_back({arrived, std::chrono::steady_clock::now(), res.status});
}

// Uses the same fields as fail_klines(), so the later of the two calls replaces the earlier one,
// including what was left of its count.
void FakeExchange::limit_klines(int count, int status, int seconds) {
    std::lock_guard lock(m_);
    klines_failures_ = count;
    fail_status_ = status;
    fail_retry_after_ = seconds;
    fail_body_ =
        R"({"code":-1003,"msg":"Too much request weight used; current limit is 6000 request weight per 1 MINUTE."})";
}

// Takes no lock: the shift is atomic, and the callers already hold m_.
std::chrono::system_clock::time_point FakeExchange::clock() const {
    return wall_now() + std::chrono::milliseconds(clock_shift_ms_.load());
}

// Returns a copy made under the lock, since workers may be appending while the test reads.
std::vector<long long> FakeExchange::signed_timestamps() const {
    std::lock_guard lock(m_);
    return timestamps_;
}

void FakeExchange::queue_klines_limit(int status, std::string retry_after, int date_in) {
    std::lock_guard lock(m_);
    limits_.push_back({status, std::move(retry_after), date_in});
}

// Stays armed until it fires; a second call before that only replaces the seconds. If a pause has
// already ended, the next klines request with a known interval is banned.
void FakeExchange::ban_klines_after_pause(int seconds) {
    std::lock_guard lock(m_);
    ban_after_pause_ = seconds;
}

void FakeExchange::set_other_weight(int other) {
    std::lock_guard lock(m_);
    other_weight_ = other;
}

std::vector<FakeExchange::KlinesCall> FakeExchange::klines_calls() const {
    std::lock_guard lock(m_);
    return klines_calls_;
}

void FakeExchange::account(const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(m_);
    std::string balances = R"({"asset":"BTC","free":"0.10000000","locked":"0.00000000"})";
    // Unlisted means that the USDT entry is absent, not zero; the BTC entry stays. The amounts are
    // pasted in as JSON text without escaping.
    if (usdt_listed_)
        balances += R"(,{"asset":"USDT","free":")" + usdt_free_ + R"(","locked":")" + usdt_locked_ + "\"}";
    res.set_content(R"({"makerCommission":15,"takerCommission":15,"canTrade":true,"accountType":"SPOT","balances":[)" +
                        balances + R"(],"permissions":["SPOT"]})",
                    "application/json;charset=UTF-8");
}

void FakeExchange::open_orders(const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(m_);
    // Sent whole, whatever symbol the request names.
    res.set_content(open_orders_, "application/json;charset=UTF-8");
}

void FakeExchange::set_usdt(std::string free, std::string locked, bool listed) {
    std::lock_guard lock(m_);
    usdt_free_ = std::move(free);
    usdt_locked_ = std::move(locked);
    usdt_listed_ = listed;
}

void FakeExchange::set_open_orders(std::string json_array) {
    std::lock_guard lock(m_);
    open_orders_ = std::move(json_array);
}

void FakeExchange::fail_klines(int count, int status, std::string body) {
    std::lock_guard lock(m_);
    // Clears the header value an earlier limit_klines() may have left, so these failures carry no
    // Retry-After.
    fail_retry_after_ = -1;
    klines_failures_ = count;
    fail_status_ = status;
    fail_body_ = std::move(body);
}

std::vector<std::string> FakeExchange::paths() const {
    std::lock_guard lock(m_);
    return paths_;
}

std::vector<std::string> FakeExchange::kline_intervals() const {
    std::lock_guard lock(m_);
    return intervals_;
}

// Rows are one minute apart from a fixed start, whatever interval was asked for. Row 0 opens at
// 1624559520000 and closes at 1624559579999; row 1 opens one millisecond later. With n of 0 the
// result is "[]".
std::string FakeExchange::klines_json(int n) {
    std::string out = "[";
    char buf[320];
    const long long t0 = 1624559520000;
    for (int i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf,
                      R"(%s[%lld,"%.8f","%.8f","%.8f","%.8f","%.8f",%lld,"1000.00000000",37,"0.4","14492.8","0"])",
                      i ? "," : "", t0 + i * 60000LL, 100.0 + i, 101.0 + i, 99.0 + i, 100.5 + i, 10.0 + i,
                      t0 + i * 60000LL + 59999);
        out += buf;
    }
    return out + "]";
}

// Values depend only on the open time and the step, so a test can work them out itself. With
// open_ms 6000000 and step_ms 60000, k is 100: open 103, high 105, low 102, close 103.5, volume
// 19. step_ms must not be 0.
FakeExchange::HistoryRow FakeExchange::history_row(long long open_ms, long long step_ms) {
    const long long k = open_ms / step_ms;
    const double open = 100.0 + static_cast<double>(k % 97);
    return {open, open + 2, open - 1, open + 0.5, 10.0 + static_cast<double>(k % 13)};
}

// The caller must hold m_. With opens 0, 60, 120, 180 and limit 2, startTime 50 gives 60 and 120,
// endTime 130 alone gives 60 and 120, and neither gives 120 and 180.
std::string FakeExchange::history_page(const History& h, const httplib::Request& req) const {
    const long long start = req.has_param("startTime") ? std::stoll(req.get_param_value("startTime")) : -1;
    const long long end = req.has_param("endTime") ? std::stoll(req.get_param_value("endTime")) : -1;
    const size_t limit = std::min(1000, req.has_param("limit") ? std::stoi(req.get_param_value("limit")) : 500);
    std::vector<long long> opens;
    if (start >= 0) {
        for (auto it = h.opens.lower_bound(start); it != h.opens.end() && opens.size() < limit; ++it) {
            if (end >= 0 && *it > end) break;
            opens.push_back(*it);
        }
    } else {
        // Without a start the newest candles win: it walks back from just past the last open at or
        // before end, and inserting at the front keeps the page oldest first.
        auto it = end >= 0 ? h.opens.upper_bound(end) : h.opens.end();
        while (it != h.opens.begin() && opens.size() < limit) opens.insert(opens.begin(), *--it);
    }
    // A page of 60, 120 becomes 120, 120, 60, so it can hold one row more than the limit. An empty
    // page has no row to repeat.
    if (scramble_ && !opens.empty()) {
        std::reverse(opens.begin(), opens.end());
        opens.insert(opens.begin(), opens.front());
    }
    std::string out = "[";
    char buf[320];
    for (long long t : opens) {
        const HistoryRow r = history_row(t, h.step_ms);
        std::snprintf(buf, sizeof buf,
                      R"(%s[%lld,"%.8f","%.8f","%.8f","%.8f","%.8f",%lld,"1000.0",37,"0.4","14.8","0"])",
                      out.size() > 1 ? "," : "", t, r.open, r.high, r.low, r.close, r.volume, t + h.step_ms - 1);
        out += buf;
    }
    return out + "]";
}

// Replaces any earlier history of the pair, holes included, so drop_klines() has to come after it.
void FakeExchange::set_kline_history(const std::string& symbol, const std::string& interval, long long first_open,
                                     int count, long long step_ms) {
    std::lock_guard lock(m_);
    History& h = histories_[{symbol, interval}];
    h.step_ms = step_ms;
    h.opens.clear();
    for (int k = 0; k < count; ++k) h.opens.insert(first_open + k * step_ms);
}

void FakeExchange::drop_klines(const std::string& symbol, const std::string& interval, long long from, long long to) {
    std::lock_guard lock(m_);
    auto& opens = histories_[{symbol, interval}].opens;
    // Both bounds use lower_bound, so a candle opening exactly at to stays. from must not be
    // greater than to. A history left empty answers "[]", not the generated rows.
    opens.erase(opens.lower_bound(from), opens.lower_bound(to));
}

void FakeExchange::scramble_kline_pages(bool on) {
    std::lock_guard lock(m_);
    scramble_ = on;
}

// Includes requests refused for their interval, but not those route() refused for their symbol.
std::vector<FakeExchange::KlinesQuery> FakeExchange::klines_queries() const {
    std::lock_guard lock(m_);
    return queries_;
}
