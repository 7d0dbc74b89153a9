#pragma once
// A loopback stand-in for Binance's spot REST interface: ping, time, klines, account
// and openOrders. Signed requests are checked like the real exchange does (key header,
// HMAC-SHA256 over the query with the test secret, fresh timestamp) and answered with
// its error objects when they fail. Its clock is the program's (core/clock.h), so a
// test that fixes the time fixes the exchange's too.

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_feed.h"

class FakeExchange {
public:
    // 64-character key and secret, like the exchange's own.
    static const std::string kKey;
    static const std::string kSecret;

    FakeExchange();
    std::string base_url() const { return http_.base_url(); }

    // The USDT entry of the account; nothing removes it from the balances.
    void set_usdt(std::string free, std::string locked, bool listed = true);
    // The JSON array answered to openOrders.
    void set_open_orders(std::string json_array);
    // The next `count` klines requests get this status and body.
    void fail_klines(int count, int status, std::string body);
    // The next `count` klines requests get the exchange's rate-limit answer: `status`
    // (429 or 418) with Retry-After `seconds` and error -1003.
    void limit_klines(int count, int status, int seconds);
    // One more rate-limit answer for the klines requests, after those already queued:
    // Retry-After as the text given, or (`date_in` >= 0) the HTTP-date that many seconds
    // after the answer; status 200 queues an ordinary answer. Every answer carries a
    // Date header, as the exchange's do.
    void queue_klines_limit(int status, std::string retry_after, int date_in = -1);
    // The first klines request that arrives once the latest rate-limit answer's
    // Retry-After (a number of seconds) has passed by this fake's clock gets 418 with
    // Retry-After `seconds`: a ban for coming back as soon as a pause ends. Requests that
    // arrive before then are answered as usual, whenever they were sent.
    void ban_klines_after_pause(int seconds);

    // Every answer carries X-MBX-USED-WEIGHT-1M, the weight of this minute's requests
    // (ping and time 1, klines 2, openOrders 6, account 20) plus `other` (another
    // program behind the same address).
    void set_other_weight(int other);

    // Moves the clock of the weight minutes, the Date header and Retry-After dates (not
    // the one signed requests are checked against), like time passing at the exchange.
    void shift_clock(std::chrono::milliseconds d) { clock_shift_ms_ += d.count(); }

    // Every answer is held back `ms` (a network's round trip).
    void set_latency(int ms) { latency_ms_ = ms; }

    // Arrival and answer times of the klines requests, and the status answered.
    struct KlinesCall {
        std::chrono::steady_clock::time_point arrived, answered;
        int status;
    };
    std::vector<KlinesCall> klines_calls() const;

    std::vector<std::string> paths() const;  // every request, in order
    std::vector<std::string> kline_intervals() const;
    int bad_signatures() const { return bad_signatures_; }
    int signed_ok() const { return signed_ok_; }
    std::vector<long long> signed_timestamps() const;  // of the signed requests that passed, in order

    // n kline rows, oldest first: row i has open 100+i, high 101+i, low 99+i, close
    // 100.5+i, volume 10+i, as texts.
    static std::string klines_json(int n);

    // A history of klines for one symbol and interval, served like the exchange does:
    // startTime (the first candle opening at or after it), endTime, limit (500 when not
    // given, 1000 at most), oldest first. Candle k opens at first_open + k * step_ms; its
    // values are those of history_row(open time, step_ms). Requests without a history
    // get klines_json as before.
    void set_kline_history(const std::string& symbol, const std::string& interval, long long first_open, int count,
                           long long step_ms);
    // Removes the candles opening in [from, to) (a hole in the exchange's own history).
    void drop_klines(const std::string& symbol, const std::string& interval, long long from, long long to);
    // From now on every history page comes newest first with its newest row twice.
    void scramble_kline_pages(bool on);
    // The values of a history candle: open 100 + k % 97, high open + 2, low open - 1,
    // close open + 0.5, volume 10 + k % 13, with k = open_ms / step_ms.
    struct HistoryRow {
        double open, high, low, close, volume;
    };
    static HistoryRow history_row(long long open_ms, long long step_ms);

    // The parameters of every klines request, in order (-1: not given).
    struct KlinesQuery {
        std::string symbol, interval;
        long long start_time = -1, end_time = -1;
        int limit = -1;
    };
    std::vector<KlinesQuery> klines_queries() const;

private:
    bool check_signed(const httplib::Request& req, httplib::Response& res);
    using Handler = void (FakeExchange::*)(const httplib::Request&, httplib::Response&);
    void route(const char* path, bool is_signed, Handler answer);
    void klines(const httplib::Request& req, httplib::Response& res);
    void account(const httplib::Request& req, httplib::Response& res);
    void open_orders(const httplib::Request& req, httplib::Response& res);

    mutable std::mutex m_;
    std::vector<std::string> paths_, intervals_;
    std::vector<long long> timestamps_;
    std::string usdt_free_ = "12.50000000", usdt_locked_ = "0.00000000";
    bool usdt_listed_ = true;
    std::string open_orders_ = "[]";
    int klines_failures_ = 0, fail_status_ = 0, fail_retry_after_ = -1;
    std::string fail_body_;
    int other_weight_ = 0, used_weight_ = 0;
    long long weight_minute_ = 0;
    std::vector<KlinesCall> klines_calls_;
    struct Limit {
        int status;
        std::string retry_after;
        int date_in;
    };
    std::deque<Limit> limits_;
    std::optional<int> ban_after_pause_;
    struct History {
        long long step_ms = 0;
        std::set<long long> opens;
    };
    std::map<std::pair<std::string, std::string>, History> histories_;
    bool scramble_ = false;
    std::vector<KlinesQuery> queries_;
    std::string history_page(const History& h, const httplib::Request& req) const;
    std::optional<std::chrono::system_clock::time_point> pause_ends_;
    std::chrono::system_clock::time_point clock() const;
    std::atomic<int> bad_signatures_{0}, signed_ok_{0}, latency_ms_{0};
    std::atomic<long long> clock_shift_ms_{0};
    LoopbackHttp http_;
};
