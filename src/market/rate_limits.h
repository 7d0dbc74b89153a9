#pragma once
// What the candle hosts allow, for the whole process: a 429 or 418 answer's Retry-After
// holds every request to its host until it has passed, and the exchange's request
// weight (counted per calendar minute, per IP address) stays under the bot's share.
//
//   for (;;) {                                    // before a request
//       const auto at = rate_limits().reserve(host, weight, Clock::now());
//       if (at <= now) break;                     // reserved: send it
//       wait until `at`, then ask again;
//   }
//   rate_limits().on_answer(host, response, Clock::now());   // after it

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "market/http_client.h"

// The exchange's request-weight limit per minute.
inline constexpr int kExchangeWeightLimit = 6000;

class RateLimits {
public:
    using Clock = std::chrono::system_clock;  // the exchange's weight windows are calendar minutes

    // Limits `host` to `per_minute` weight (0: no budget).
    void set_budget(const std::string& host, int per_minute);

    // Answers `now` and counts the weight when a request may go out now; otherwise the
    // time to ask again (the end of a pause, the next minute), with nothing counted.
    Clock::time_point reserve(const std::string& host, int weight, Clock::time_point now);

    // Reads an answer of `host`: the used weight the exchange reports, and a 429 or 418
    // with Retry-After, which pauses the host (one line on the console when a pause begins).
    void on_answer(const std::string& host, const HttpResponse& response, Clock::time_point now);

    // The end of the host's pause (a time in the past when there is none).
    Clock::time_point paused_until(const std::string& host) const;

    void clear();  // for tests

private:
    struct Host {
        int budget = 0;
        Clock::time_point window;  // start of the minute `used` counts
        int used = 0;
        Clock::time_point paused_until;
    };
    mutable std::mutex m_;
    std::map<std::string, Host> hosts_;
};

RateLimits& rate_limits();

// Waits until a request of `weight` may go to `host` and counts it; throws HttpError
// when shutdown cuts the wait short.
void await_rate_limits(const std::string& host, int weight);

// await_rate_limits, the request, and on_answer with its answer.
HttpResponse send_within_limits(HttpClient& http, const HttpRequest& request, int weight);
