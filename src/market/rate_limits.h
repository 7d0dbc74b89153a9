#pragma once
// What the candle hosts allow, for the whole process: a 429 or 418 answer's Retry-After
// holds every request to its host until it has passed, and the exchange's request
// weight stays within two bounds each minute: the bot's own share (counted from its own
// requests), and the exchange's whole limit for the address (from the used weight the
// exchange reports, which counts every program behind the address).
//
//   for (;;) {                                              // before a request
//       const auto verdict = rate_limits().reserve(host, weight, limit_now());
//       say(verdict.line);                                  // a wait that begins, once
//       if (verdict.go) break;                              // reserved: send it
//       wait until verdict.at, then ask again;
//   }
//   say(rate_limits().on_answer(host, response, limit_now()));   // after it
//
// Every wait runs on a steady clock, so a step of the wall clock changes no wait. The
// weight is counted per minute of the exchange's clock: taken from the answers' Date
// header, and from the wall clock until one has come.

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/installation.h"
#include "market/http_client.h"

// The readings of the clocks the rate limits use.
struct LimitNow {
    std::chrono::steady_clock::time_point steady;
    std::chrono::system_clock::time_point wall;
};

// The clocks in force: the steady clock and the program's wall clock (core/clock.h),
// moved by what tests have shifted them by.
LimitNow limit_now();
void shift_limit_clocks_for_tests(std::chrono::steady_clock::duration steady, std::chrono::system_clock::duration wall);
void reset_limit_clocks_for_tests();

// What the time of a scan run went to, besides the answers themselves.
inline constexpr const char* kWaitPauses = "Retry-After pauses";
inline constexpr const char* kWaitWeight = "the request-weight limit";

class RateLimits {
public:
    using Steady = std::chrono::steady_clock;

    // Limits `host` to `per_minute` weight of its own (0: no budget).
    void set_budget(const std::string& host, int per_minute);

    struct Verdict {
        bool go = true;         // reserved: the request may go out now
        Steady::time_point at;  // otherwise: when to ask again
        std::string line;       // the console line of a wait that begins ("" for none)
    };
    // Counts the weight when a request may go out now; otherwise answers when to ask
    // again (the end of a pause, the next minute of the exchange), with nothing counted.
    // A weight wait of a few seconds or more is announced once, by the request that
    // meets it first.
    Verdict reserve(const std::string& host, int weight, LimitNow now);

    // Reads an answer of `host`: the exchange's clock (Date), the used weight it reports,
    // and a 429 or 418 with Retry-After, which pauses the host. Answers the console line
    // of a pause that begins or grows longer ("" for none); it belongs with the request
    // whose answer this is.
    std::string on_answer(const std::string& host, const HttpResponse& response, LimitNow now);

    // The end of the host's pause (a time in the past when there is none).
    Steady::time_point paused_until(const std::string& host) const;

    // Time spent waiting, per cause, within [from, to]: overlapping waits count once.
    // Causes are kWaitPauses, kWaitWeight and what note_wait() was given; largest first.
    std::vector<std::pair<std::string, double>> waits_between(Steady::time_point from, Steady::time_point to) const;

    // Adds a wait of another kind (a delivery channel's, say) to what waits_between tells.
    void note_wait(const std::string& cause, Steady::time_point from, Steady::time_point to);

    void clear();  // for tests

private:
    struct Host {
        int budget = 0;
        bool placed = false;                 // `exchange_offset` is known
        Steady::duration exchange_offset{};  // the exchange's clock minus the steady clock
        long long minute = 0;                // the exchange's minute that `own` and `address` count
        int own = 0, address = 0;            // the bot's weight and the address's, this minute
        long long announced_minute = -1;     // the minute whose weight wait was announced
        Steady::time_point paused_until, announced_until;
        long announced_status = 0;
    };
    struct Interval {
        std::string cause;
        Steady::time_point from, to;
    };
    Host& host_at(const std::string& host, LimitNow now);
    long long minute_of(const Host& h, Steady::time_point t) const;
    void roll(Host& h, Steady::time_point now);
    void add_wait(const std::string& cause, Steady::time_point from, Steady::time_point to);

    mutable std::mutex m_;
    std::map<std::string, Host> hosts_;
    std::vector<Interval> waits_;
};

RateLimits& rate_limits();

// The bot's own share of the exchange's per-minute weight ([scan] weight_budget); never
// less than the heaviest request, which would read as no budget at all.
int own_weight_budget();

// A line for standard output and the console; nothing for "".
void say(const std::string& line);

// Waits until a request of `weight` may go to `host` and counts it, announcing a wait
// that begins; throws HttpError when shutdown cuts the wait short.
void await_rate_limits(const std::string& host, int weight);

// await_rate_limits, the request, and on_answer with its answer (its line said).
HttpResponse send_within_limits(HttpClient& http, const HttpRequest& request, int weight);
