/*
 * Holds back requests to a host while it is paused or its weight for the minute is used up, and
 * learns both from the host's answers. send_within_limits() runs the cycle: reserve() counts the
 * weight or names a time to ask again, the request goes out, and on_answer() updates the clock
 * offset, the used weight and the pause that the next reserve() reads. This state sits in one
 * shared RateLimits object behind one mutex, which is not held while a thread sleeps or sends.
 * Both methods take the clock readings as an argument, so one call judges everything at one
 * moment.
 */
#include "market/rate_limits.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "core/clock.h"
#include "core/gui_bridge.h"
#include "core/platform.h"
#include "core/run_control.h"

namespace {

using Steady = RateLimits::Steady;
using Wall = std::chrono::system_clock;
using std::chrono::seconds;

// A ban of the exchange lasts up to three days; a longer Retry-After is taken as three days.
constexpr seconds kLongestPause{3 * 24 * 3600};
// A weight wait shorter than this passes without a console line.
constexpr seconds kAnnouncedWait{3};
// A pause that grows by less than this (the answers of requests sent together) is not
// announced again.
constexpr seconds kAnnouncedGrowth{2};
// Where the Date of the answers and the clock the minutes are counted on differ by more
// than this, the answers' clock is taken.
constexpr seconds kClockTolerance{2};
// The longest a rate-limit wait sleeps before it looks at the clocks again.
constexpr std::chrono::milliseconds kWaitSlice{200};
// Waits kept for waits_between: enough for a run's worth of them.
constexpr size_t kKeptWaits = 1024;

std::atomic<long long> g_steady_shift{0}, g_wall_shift{0};  // nanoseconds

// Rounds up so that a printed wait is never shorter than the real one: 2.1 s reads 3.
long long seconds_up(Steady::duration d) {
    return std::chrono::ceil<seconds>(d).count();
}

// The local wall-clock time at `t`: HH:MM:SS, with the date before it when `with_date`.
std::string local_time_text(Wall::time_point t, bool with_date) {
    const std::time_t tt = Wall::to_time_t(t);
    const auto local = std::chrono::floor<seconds>(t) + seconds(local_utc_offset(tt));
    const auto day = std::chrono::floor<std::chrono::days>(local);
    const std::chrono::hh_mm_ss hms(local - day);
    const std::chrono::year_month_day ymd(day);
    char buf[48];
    if (with_date)
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                      static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                      static_cast<int>(hms.seconds().count()));
    else
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(hms.hours().count()),
                      static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
    return buf;
}

std::string until_text(LimitNow now, Steady::duration wait) {
    const auto end = now.wall + std::chrono::duration_cast<Wall::duration>(wait);
    return local_time_text(end, wait > std::chrono::hours(24));
}

std::string pause_line(const std::string& host, long status, seconds wait, LimitNow now) {
    return host + " answered HTTP " + std::to_string(status) +
           (status == 418 ? " (this address is banned for a while)" : " (too many requests)") +
           ": no request goes to it for " + std::to_string(wait.count()) + " s, until " + until_text(now, wait) + ".";
}

std::string weight_line(const std::string& host, bool own, int used, int of, Steady::duration wait, LimitNow now) {
    const std::string waits =
        "; requests wait " + std::to_string(seconds_up(wait)) + " s, until " + until_text(now, wait) + ".";
    if (own)
        return host + ": the bot has used its share of the request weight for this minute (" + std::to_string(used) +
               " of its " + std::to_string(of) + ")" + waits;
    return host + ": this address has used " + std::to_string(used) + " of the exchange's " + std::to_string(of) +
           " request weight for this minute, other programs included" + waits;
}

}  // namespace

LimitNow limit_now() {
    return {Steady::now() + std::chrono::nanoseconds(g_steady_shift.load()),
            wall_now() + std::chrono::duration_cast<Wall::duration>(std::chrono::nanoseconds(g_wall_shift.load()))};
}

void shift_limit_clocks_for_tests(Steady::duration steady, Wall::duration wall) {
    g_steady_shift += std::chrono::duration_cast<std::chrono::nanoseconds>(steady).count();
    g_wall_shift += std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count();
}

void reset_limit_clocks_for_tests() {
    g_steady_shift = 0;
    g_wall_shift = 0;
}

RateLimits::Host& RateLimits::host_at(const std::string& host, LimitNow now) {
    Host& h = hosts_[host];
    // set_budget() may have created the host without a clock reading, so placed, not the map
    // entry, tells whether the offset is set. Until an answer brings a usable Date, the offset is
    // wall time minus steady time.
    if (!h.placed) {
        h.placed = true;
        h.exchange_offset =
            std::chrono::duration_cast<Steady::duration>(now.wall.time_since_epoch()) - now.steady.time_since_epoch();
        h.minute = minute_of(h, now.steady);
    }
    return h;
}

long long RateLimits::minute_of(const Host& h, Steady::time_point t) const {
    // With an offset of 1000 s, steady time 100 s is second 1100 of the exchange's clock, so
    // minute 18.
    return std::chrono::floor<std::chrono::minutes>(t.time_since_epoch() + h.exchange_offset).count();
}

// A new minute of the exchange empties the counts. The minute never goes back: a Date a
// second behind the one before leaves the counts as they are.
void RateLimits::roll(Host& h, Steady::time_point now) {
    const long long minute = minute_of(h, now);
    if (minute <= h.minute) return;
    h.minute = minute;
    h.own = 0;
    h.address = 0;
}

void RateLimits::set_budget(const std::string& host, int per_minute) {
    std::lock_guard lock(m_);
    hosts_[host].budget = per_minute;
}

RateLimits::Verdict RateLimits::reserve(const std::string& host, int weight, LimitNow now) {
    std::lock_guard lock(m_);
    Host& h = host_at(host, now);
    // The pause is checked first, so it also holds requests that have no weight or no budget.
    if (h.paused_until > now.steady) return {false, h.paused_until, {}};
    if (h.budget <= 0 || weight <= 0) return {true, now.steady, {}};
    roll(h, now.steady);
    // A request heavier than what is left goes out alone at the start of a minute.
    const bool own_full = h.own > 0 && h.own + weight > h.budget;
    const bool address_full = h.address > 0 && h.address + weight > kExchangeWeightLimit;
    if (!own_full && !address_full) {
        h.own += weight;
        h.address += weight;
        return {true, now.steady, {}};
    }
    // The inverse of minute_of(): for minute 18 and an offset of 1000 s, 19 times 60 less 1000
    // gives steady time 140 s.
    const Steady::time_point next_minute = Steady::time_point(std::chrono::minutes(h.minute + 1) - h.exchange_offset);
    // A waiting request asks many times before the minute ends; add_wait() merges these
    // overlapping spans, so the repeats do not add up.
    add_wait(kWaitWeight, now.steady, next_minute);
    Verdict v{false, next_minute, {}};
    // The minute is marked only when a line is made, and other requests held in the same minute
    // then find it marked and stay silent.
    if (h.announced_minute != h.minute && next_minute - now.steady >= kAnnouncedWait) {
        h.announced_minute = h.minute;
        v.line = own_full ? weight_line(host, true, h.own, h.budget, next_minute - now.steady, now)
                          : weight_line(host, false, h.address, kExchangeWeightLimit, next_minute - now.steady, now);
    }
    return v;
}

std::string RateLimits::on_answer(const std::string& host, const HttpResponse& response, LimitNow now) {
    std::lock_guard lock(m_);
    Host& h = host_at(host, now);
    if (const auto sent = parse_http_date(response.header("date"))) {
        // The Date was written before the answer travelled: the exchange's clock is at
        // least there, so its minutes are never taken to start early.
        const auto offset =
            std::chrono::duration_cast<Steady::duration>(sent->time_since_epoch()) - now.steady.time_since_epoch();
        // Small differences are ignored because a Date has whole seconds and arrives late;
        // following each one would shift the minute boundary from answer to answer.
        if (offset - h.exchange_offset > kClockTolerance || h.exchange_offset - offset > kClockTolerance)
            h.exchange_offset = offset;
    }
    // The minute must roll before the reported weight is stored, or the roll would wipe the figure
    // just learned.
    roll(h, now.steady);
    // A reported weight can only raise the count, since answers may arrive out of order and
    // requests already reserved may not be in it: with 300 counted, 250 leaves 300 and 420 gives
    // 420. The upper bound leaves room in an int for adding a request's weight.
    if (const auto used = response.count_header("x-mbx-used-weight-1m"))
        h.address = static_cast<int>(std::clamp<long long>(*used, h.address, 1 << 30));
    if (response.status != 429 && response.status != 418) return {};
    const auto after = response.retry_after(now.wall);
    if (!after || *after <= 0) return {};
    const seconds wait = std::min(seconds(std::min<long long>(*after, kLongestPause.count())), kLongestPause);
    const Steady::time_point until = now.steady + wait;
    // A pause never gets shorter: an answer that would end it sooner changes nothing.
    if (until <= h.paused_until) return {};
    // These three tests compare with the old state, so they must come before the assignments
    // below.
    const bool begins = h.paused_until <= now.steady;
    // Growth is measured from the announced end, so small steps add up: with 100 s announced, 101
    // s stays silent and 102 s is printed.
    const bool grows = until - h.announced_until >= kAnnouncedGrowth;
    const bool banned = response.status == 418 && h.announced_status != 418;
    h.paused_until = until;
    add_wait(kWaitPauses, now.steady, until);
    if (!begins && !grows && !banned) return {};
    h.announced_until = until;
    h.announced_status = response.status;
    return pause_line(host, response.status, wait, now);
}

RateLimits::Steady::time_point RateLimits::paused_until(const std::string& host) const {
    std::lock_guard lock(m_);
    const auto it = hosts_.find(host);
    return it == hosts_.end() ? Steady::time_point{} : it->second.paused_until;
}

// Callers must hold m_. Only the latest wait of the same cause is a candidate for merging; an
// overlap with an older one stays a separate entry, which waits_between() evens out.
void RateLimits::add_wait(const std::string& cause, Steady::time_point from, Steady::time_point to) {
    if (to <= from) return;
    for (auto it = waits_.rbegin(); it != waits_.rend(); ++it) {
        if (it->cause != cause) continue;
        if (from <= it->to && to >= it->from) {  // overlaps the latest wait of its cause: one wait
            it->from = std::min(it->from, from);
            it->to = std::max(it->to, to);
            return;
        }
        break;
    }
    // At 1024 entries the 512 added first go at once, so long-past waits drop out of what
    // waits_between() can tell.
    if (waits_.size() >= kKeptWaits) waits_.erase(waits_.begin(), waits_.begin() + kKeptWaits / 2);
    waits_.push_back({cause, from, to});
}

void RateLimits::note_wait(const std::string& cause, Steady::time_point from, Steady::time_point to) {
    std::lock_guard lock(m_);
    add_wait(cause, from, to);
}

std::vector<std::pair<std::string, double>> RateLimits::waits_between(Steady::time_point from,
                                                                      Steady::time_point to) const {
    // Clipped copies are taken under the lock; sorting and summing then run without it.
    std::map<std::string, std::vector<std::pair<Steady::time_point, Steady::time_point>>> clipped;
    {
        std::lock_guard lock(m_);
        for (const Interval& w : waits_) {
            const auto a = std::max(w.from, from), b = std::min(w.to, to);
            if (a < b) clipped[w.cause].emplace_back(a, b);
        }
    }
    std::vector<std::pair<std::string, double>> out;
    for (auto& [cause, spans] : clipped) {
        std::sort(spans.begin(), spans.end());
        Steady::duration total{};
        Steady::time_point reached = spans.front().first;
        for (const auto& [a, b] : spans) {
            // The time up to reached is already counted. Spans 0-4, 2-6 and 8-10 add 4, 2 and 2,
            // so 8 s in total.
            const auto start = std::max(a, reached);
            if (b > start) total += b - start;
            reached = std::max(reached, b);
        }
        out.emplace_back(cause, std::chrono::duration<double>(total).count());
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
    return out;
}

void RateLimits::clear() {
    std::lock_guard lock(m_);
    // Budgets go with the hosts, so set_budget() has to be called again afterwards.
    hosts_.clear();
    waits_.clear();
}

RateLimits& rate_limits() {
    static RateLimits limits;
    return limits;
}

int own_weight_budget() {
    return std::max(kHeaviestRequestWeight, static_cast<int>(kExchangeWeightLimit * installation()->weight_budget));
}

void say(const std::string& line) {
    if (line.empty()) return;
    std::cout << line << std::endl;
    print_console(line);
}

void await_rate_limits(const std::string& host, int weight) {
    for (;;) {
        const LimitNow now = limit_now();
        const RateLimits::Verdict verdict = rate_limits().reserve(host, weight, now);
        say(verdict.line);
        if (verdict.go) return;
        // Rounding up avoids a sleep of zero, and so a busy loop, when less than a millisecond is
        // left.
        const auto wait = std::min(std::chrono::ceil<std::chrono::milliseconds>(verdict.at - now.steady), kWaitSlice);
        if (!interruptible_sleep(wait)) throw HttpError("Request aborted: shutting down");
    }
}

HttpResponse send_within_limits(HttpClient& http, const HttpRequest& request, int weight) {
    const std::string host = host_of(request.url);
    await_rate_limits(host, weight);
    HttpResponse response = http.send(request);
    // The clocks are read after the answer, so Retry-After counts from its arrival. If send()
    // throws, this step is skipped and the reserved weight stays counted for the minute.
    say(rate_limits().on_answer(host, response, limit_now()));
    return response;
}
