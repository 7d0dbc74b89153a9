#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <regex>

#include "core/gui_bridge.h"
#include "market/rate_limits.h"
#include "support/test_support.h"

namespace {

using Steady = RateLimits::Steady;
using Wall = std::chrono::system_clock;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

const std::string kHost = "https://api.binance.com";

// 10:00:00.000 UTC on 2024-10-04 (the start of a minute) on the wall clock, read beside
// an arbitrary steady time.
const Wall::time_point kWallMinute = Wall::time_point(hours(24 * 20000 + 10));
const Steady::time_point kSteadyMinute = Steady::time_point(hours(1000));

// The clocks `d` after kMinute, with the wall clock moved by `wall_step` besides.
LimitNow at(Steady::duration d, Wall::duration wall_step = {}) {
    return {kSteadyMinute + d, kWallMinute + std::chrono::duration_cast<Wall::duration>(d) + wall_step};
}

HttpResponse answer(long status, HttpHeaders headers) {
    return HttpResponse{status, "", std::move(headers)};
}

class RateLimitsTest : public ::testing::Test {
protected:
    RateLimits limits;
};

TEST_F(RateLimitsTest, OwnShareFillsAMinuteAndTheNextMinuteStartsEmpty) {
    limits.set_budget(kHost, 10);
    const LimitNow t = at(seconds(20));
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(limits.reserve(kHost, 2, t).go) << i;
    const auto full = limits.reserve(kHost, 2, t);  // nothing counted
    EXPECT_FALSE(full.go);
    EXPECT_EQ(full.at, kSteadyMinute + minutes(1));
    EXPECT_TRUE(full.line.starts_with(
        "https://api.binance.com: the bot has used its share of the request weight for this minute (10 of its 10); "
        "requests wait 40 s, until "))
        << full.line;
    // One line per wait: the next refusal in that minute says nothing.
    const auto again = limits.reserve(kHost, 2, at(seconds(39)));
    EXPECT_EQ(again.at, kSteadyMinute + minutes(1));
    EXPECT_EQ(again.line, "");
    EXPECT_TRUE(limits.reserve(kHost, 2, at(minutes(1))).go);
    // A request heavier than the whole budget goes alone, at the start of a minute.
    EXPECT_EQ(limits.reserve(kHost, 20, at(minutes(1) + seconds(1))).at, kSteadyMinute + minutes(2));
    EXPECT_TRUE(limits.reserve(kHost, 20, at(minutes(2))).go);
    // Hosts without a budget are never held by weight.
    EXPECT_TRUE(limits.reserve("http://127.0.0.1:9", 1000, t).go);
    // A wait of a moment passes without a line.
    RateLimits other;
    other.set_budget(kHost, 2);
    EXPECT_TRUE(other.reserve(kHost, 2, at(seconds(58))).go);
    const auto short_wait = other.reserve(kHost, 2, at(seconds(58)));
    EXPECT_FALSE(short_wait.go);
    EXPECT_EQ(short_wait.line, "");
}

// The used weight the exchange reports counts every program behind the address: it is
// held against the exchange's whole limit, and the bot's share counts only its own.
TEST_F(RateLimitsTest, SharedAddressCountsAgainstTheWholeLimit) {
    limits.set_budget(kHost, 3000);
    const LimitNow t = at(seconds(5));
    EXPECT_TRUE(limits.reserve(kHost, 2, t).go);
    EXPECT_EQ(limits.on_answer(kHost, answer(200, {{"x-mbx-used-weight-1m", "3002"}}), t), "");
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(limits.reserve(kHost, 2, t).go) << i;  // another program used 3000
    limits.on_answer(kHost, answer(200, {{"x-mbx-used-weight-1m", "5999"}}), t);
    const auto full = limits.reserve(kHost, 2, at(seconds(20)));
    EXPECT_FALSE(full.go);
    EXPECT_EQ(full.at, kSteadyMinute + minutes(1));
    EXPECT_TRUE(std::regex_match(
        full.line, std::regex(R"(https://api\.binance\.com: this address has used 5999 of the exchange's )"
                              R"(6000 request weight for this minute, other programs included; )"
                              R"(requests wait 40 s, until \d\d:\d\d:\d\d\.)")))
        << full.line;
    // The next minute starts empty; nonsense and lower counts change nothing.
    EXPECT_TRUE(limits.reserve(kHost, 2, at(minutes(1))).go);
    limits.on_answer(kHost, answer(200, {{"x-mbx-used-weight-1m", "-5"}}), at(minutes(1)));
    limits.on_answer(kHost, answer(200, {{"x-mbx-used-weight-1m", "lots"}}), at(minutes(1)));
    EXPECT_TRUE(limits.reserve(kHost, 2, at(minutes(1))).go);
}

// Waits run on the steady clock, the minutes on the exchange's: a wall clock stepped
// back an hour moves neither.
TEST_F(RateLimitsTest, WallClockStepsChangeNoWait) {
    limits.set_budget(kHost, 10);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(limits.reserve(kHost, 2, at(seconds(20))).go);
    const auto full = limits.reserve(kHost, 2, at(seconds(30), -hours(1)));
    EXPECT_EQ(full.at, kSteadyMinute + minutes(1));
    EXPECT_TRUE(full.line.find("requests wait 30 s") != std::string::npos) << full.line;
    EXPECT_TRUE(limits.reserve(kHost, 2, at(minutes(1), -hours(1))).go);

    // The exchange's Date places its minutes: here its clock is 30 s ahead of ours.
    RateLimits other;
    other.set_budget(kHost, 10);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(other.reserve(kHost, 2, at(seconds(1))).go);
    other.on_answer(kHost, answer(200, {{"date", "Fri, 04 Oct 2024 10:00:31 GMT"}}), at(seconds(1)));
    const auto wait = other.reserve(kHost, 2, at(seconds(2)));
    EXPECT_FALSE(wait.go);
    EXPECT_EQ(wait.at, kSteadyMinute + seconds(30));  // 10:01:00 on the exchange's clock
}

TEST_F(RateLimitsTest, RetryAfterPausesTheHostAndEveryLengtheningIsAnnounced) {
    const LimitNow t = at(seconds(1));
    EXPECT_TRUE(std::regex_match(
        limits.on_answer(kHost, answer(429, {{"retry-after", "30"}}), t),
        std::regex(R"(https://api\.binance\.com answered HTTP 429 \(too many requests\): no request goes to it for )"
                   R"(30 s, until \d\d:\d\d:\d\d\.)")));
    EXPECT_EQ(limits.reserve(kHost, 2, at(seconds(10))).at, t.steady + seconds(30));
    EXPECT_EQ(limits.paused_until(kHost), t.steady + seconds(30));
    // The answers of requests sent together: a pause a moment longer is not news.
    EXPECT_EQ(limits.on_answer(kHost, answer(429, {{"retry-after", "30"}}), at(milliseconds(1500))), "");
    EXPECT_EQ(limits.on_answer(kHost, answer(429, {{"retry-after", "5"}}), at(seconds(3))), "");
    // Longer by more: announced. A ban within the pause: announced with its own text.
    EXPECT_NE(limits.on_answer(kHost, answer(429, {{"retry-after", "40"}}), at(seconds(2))), "");
    const std::string ban = limits.on_answer(kHost, answer(418, {{"retry-after", "7200"}}), at(seconds(4)));
    EXPECT_EQ(ban.substr(0, ban.size() - 9),
              "https://api.binance.com answered HTTP 418 (this address is banned for a while): no request goes to it "
              "for 7200 s, until ");
    EXPECT_EQ(limits.reserve(kHost, 2, at(seconds(4))).at, t.steady + seconds(7203));
    EXPECT_TRUE(limits.reserve(kHost, 2, at(seconds(7204))).go);
    // Beyond a day the line gives the date; beyond three days (the longest ban) three days.
    const std::string long_ban =
        limits.on_answer(kHost, answer(418, {{"retry-after", "99999999999999999999999"}}), at(hours(3)));
    EXPECT_TRUE(std::regex_match(long_ban, std::regex(R"(.*no request goes to it for 259200 s, until )"
                                                      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.)")))
        << long_ban;
    EXPECT_EQ(limits.paused_until(kHost), kSteadyMinute + hours(3) + hours(72));
    // No usable Retry-After, a Retry-After of 0 or another status: no pause and no line.
    RateLimits other;
    for (const auto& r : {answer(429, {}), answer(429, {{"retry-after", "soon"}}), answer(429, {{"retry-after", "0"}}),
                          answer(418, {{"retry-after", "-3"}}), answer(503, {{"retry-after", "30"}})})
        EXPECT_EQ(other.on_answer(kHost, r, t), "");
    EXPECT_TRUE(other.reserve(kHost, 2, t).go);
}

TEST(RetryAfter, BothFormsAsTheStandardReadsThem) {
    const Wall::time_point now = Wall::time_point(std::chrono::sys_days(std::chrono::year(2015) / 10 / 21)) + hours(7) +
                                 minutes(27);  // Wed, 21 Oct 2015 07:27:00 GMT
    struct Case {
        const char* text;
        std::optional<long long> seconds;
    };
    const Case cases[] = {
        {"30", 30},
        {" 30 ", 30},
        {"+30", 30},
        {"0", 0},
        {"1.2", 2},
        {"0.01", 1},
        {"7.000", 7},
        {".5", 1},
        {"99999999999999999999999", LLONG_MAX},
        {"Wed, 21 Oct 2015 07:28:00 GMT", 60},
        {"Wednesday, 21-Oct-15 07:28:30 GMT", 90},
        {"Wed Oct 21 07:28:00 2015", 60},
        {"Wed, 21 Oct 2015 07:00:00 GMT", 0},
        {"-5", std::nullopt},
        {"soon", std::nullopt},
        {"1.x", std::nullopt},
        {"+", std::nullopt},
        {"Wed, 32 Oct 2015 07:28:00 GMT", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 CET", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(retry_after_seconds(c.text, now), c.seconds) << c.text;
    // A date is counted from the answer's own Date when it has one.
    const HttpResponse r{
        429, "", {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}, {"date", "Wed, 21 Oct 2015 07:27:50 GMT"}}};
    EXPECT_EQ(r.retry_after(now), 10);
    EXPECT_EQ(HttpResponse{}.retry_after(now), std::nullopt);
}

TEST_F(RateLimitsTest, WaitsOfARunCountOncePerCauseWithinItsSpan) {
    const Steady::time_point t = kSteadyMinute;
    limits.on_answer(kHost, answer(429, {{"retry-after", "10"}}), at({}));
    limits.on_answer(kHost, answer(429, {{"retry-after", "10"}}), at(seconds(5)));  // overlaps: 15 s in all
    limits.set_budget(kHost, 2);
    ASSERT_TRUE(limits.reserve(kHost, 2, at(seconds(50))).go);
    EXPECT_FALSE(limits.reserve(kHost, 2, at(seconds(50))).go);  // 10 s to the next minute
    EXPECT_FALSE(limits.reserve(kHost, 2, at(seconds(55))).go);  // the same wait
    limits.note_wait("Telegram's flood control", t + seconds(100), t + seconds(104));
    const auto waits = limits.waits_between(t, t + seconds(200));
    ASSERT_EQ(waits.size(), 3u);
    EXPECT_EQ(waits[0], std::make_pair(std::string(kWaitPauses), 15.0));
    EXPECT_EQ(waits[1], std::make_pair(std::string(kWaitWeight), 10.0));
    EXPECT_EQ(waits[2], std::make_pair(std::string("Telegram's flood control"), 4.0));
    // Only what lies within the run counts.
    const auto late = limits.waits_between(t + seconds(12), t + seconds(102));
    ASSERT_EQ(late.size(), 3u);
    EXPECT_EQ(late[0].second, 10.0);
    EXPECT_EQ(late[1].second, 3.0);
    EXPECT_EQ(late[2].second, 2.0);
}

TEST(HostOf, SchemeHostAndPortWithoutPathOrCredentials) {
    EXPECT_EQ(host_of("https://api.binance.com/api/v3/klines?symbol=X"), "https://api.binance.com");
    EXPECT_EQ(host_of("http://127.0.0.1:8080"), "http://127.0.0.1:8080");
    EXPECT_EQ(host_of("http://user:secret@feed.example:81/api?x=@"), "http://feed.example:81");
}

}  // namespace
