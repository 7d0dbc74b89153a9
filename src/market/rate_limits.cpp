#include "market/rate_limits.h"

#include <cstdio>
#include <ctime>
#include <iostream>

#include "core/gui_bridge.h"
#include "core/platform.h"
#include "core/run_control.h"

namespace {

using Clock = RateLimits::Clock;

// A ban of the exchange lasts up to three days; a longer Retry-After is taken as three days.
constexpr std::chrono::seconds kLongestPause{3 * 24 * 3600};

Clock::time_point minute_of(Clock::time_point t) {
    return std::chrono::floor<std::chrono::minutes>(t);
}

// HH:MM:SS of the local wall clock at `t`.
std::string local_hms(Clock::time_point t) {
    const std::time_t tt = Clock::to_time_t(t);
    const long long day = 24 * 3600;
    const long long s = ((static_cast<long long>(tt) + local_utc_offset(tt)) % day + day) % day;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return buf;
}

void announce_pause(const std::string& host, long status, std::chrono::seconds wait, Clock::time_point until) {
    const std::string line = host + " answered HTTP " + std::to_string(status) +
                             (status == 418 ? " (this address is banned for a while)" : " (too many requests)") +
                             ": no request goes to it for " + std::to_string(wait.count()) + " s, until " +
                             local_hms(until) + ".";
    std::cout << line << std::endl;
    print_console(line);
}

}  // namespace

void RateLimits::set_budget(const std::string& host, int per_minute) {
    std::lock_guard lock(m_);
    hosts_[host].budget = per_minute;
}

Clock::time_point RateLimits::reserve(const std::string& host, int weight, Clock::time_point now) {
    std::lock_guard lock(m_);
    Host& h = hosts_[host];
    if (h.paused_until > now) return h.paused_until;
    if (h.budget <= 0 || weight <= 0) return now;
    const Clock::time_point minute = minute_of(now);
    if (minute > h.window) {
        h.window = minute;
        h.used = 0;
    }
    // A request heavier than the whole budget goes out alone at the start of a minute.
    if (h.used > 0 && h.used + weight > h.budget) return h.window + std::chrono::minutes(1);
    h.used += weight;
    return now;
}

void RateLimits::on_answer(const std::string& host, const HttpResponse& response, Clock::time_point now) {
    bool announce = false;
    std::chrono::seconds wait{};
    Clock::time_point until;
    {
        std::lock_guard lock(m_);
        Host& h = hosts_[host];
        const auto used = response.count_header("x-mbx-used-weight-1m");
        if (used && minute_of(now) == h.window)
            h.used = static_cast<int>(std::min<long long>(std::max<long long>(h.used, *used), 1 << 30));
        const auto after = response.retry_after();
        if ((response.status == 429 || response.status == 418) && after) {
            wait = std::min(std::chrono::seconds(*after), kLongestPause);
            until = now + wait;
            if (until > h.paused_until) {
                announce = h.paused_until <= now;
                h.paused_until = until;
            }
        }
    }
    if (announce) announce_pause(host, response.status, wait, until);
}

Clock::time_point RateLimits::paused_until(const std::string& host) const {
    std::lock_guard lock(m_);
    const auto it = hosts_.find(host);
    return it == hosts_.end() ? Clock::time_point{} : it->second.paused_until;
}

void RateLimits::clear() {
    std::lock_guard lock(m_);
    hosts_.clear();
}

RateLimits& rate_limits() {
    static RateLimits limits;
    return limits;
}

void await_rate_limits(const std::string& host, int weight) {
    for (;;) {
        const Clock::time_point now = Clock::now();
        const Clock::time_point at = rate_limits().reserve(host, weight, now);
        if (at <= now) break;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(at - now);
        if (!interruptible_sleep(wait)) throw HttpError("Request aborted: shutting down");
    }
}

HttpResponse send_within_limits(HttpClient& http, const HttpRequest& request, int weight) {
    const std::string host = host_of(request.url);
    await_rate_limits(host, weight);
    HttpResponse response = http.send(request);
    rate_limits().on_answer(host, response, Clock::now());
    return response;
}
