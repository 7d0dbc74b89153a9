#include <gtest/gtest.h>

#include <memory>

#include "core/gui_bridge.h"
#include "market/rate_limits.h"
#include "support/test_support.h"

namespace {

using Clock = RateLimits::Clock;
using std::chrono::minutes;
using std::chrono::seconds;

const std::string kHost = "https://api.binance.com";

// 10:00:00.000 UTC on some day: the start of a weight window.
const Clock::time_point kMinute = Clock::time_point(std::chrono::hours(24 * 20000 + 10));

HttpResponse answer(long status, HttpHeaders headers) {
    return HttpResponse{status, "", std::move(headers)};
}

class RateLimitsTest : public ::testing::Test {
protected:
    void SetUp() override { set_gui_bridge(bridge); }
    void TearDown() override { set_gui_bridge(nullptr); }
    RateLimits limits;
    std::shared_ptr<RecordingBridge> bridge = std::make_shared<RecordingBridge>();
};

TEST_F(RateLimitsTest, WeightBudgetFillsAMinuteAndTheNextMinuteStartsEmpty) {
    limits.set_budget(kHost, 10);
    const Clock::time_point t = kMinute + seconds(20);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(limits.reserve(kHost, 2, t), t) << i;
    EXPECT_EQ(limits.reserve(kHost, 2, t), kMinute + minutes(1));  // nothing counted
    EXPECT_EQ(limits.reserve(kHost, 2, t + seconds(39)), kMinute + minutes(1));
    EXPECT_EQ(limits.reserve(kHost, 2, kMinute + minutes(1)), kMinute + minutes(1));
    // A request heavier than the whole budget goes alone, at the start of a minute.
    EXPECT_EQ(limits.reserve(kHost, 20, kMinute + minutes(1) + seconds(1)), kMinute + minutes(2));
    EXPECT_EQ(limits.reserve(kHost, 20, kMinute + minutes(2)), kMinute + minutes(2));
    // Hosts without a budget are never held by weight.
    EXPECT_EQ(limits.reserve("http://127.0.0.1:9", 1000, t), t);
    EXPECT_TRUE(bridge->console().empty());
}

TEST_F(RateLimitsTest, UsedWeightTheExchangeReportsCountsForThisMinuteOnly) {
    limits.set_budget(kHost, 10);
    const Clock::time_point t = kMinute + seconds(5);
    EXPECT_EQ(limits.reserve(kHost, 2, t), t);
    limits.on_answer(kHost, answer(200, {{"x-mbx-used-weight-1m", "9"}}), t);  // another program used 7
    EXPECT_EQ(limits.reserve(kHost, 2, t), kMinute + minutes(1));
    // An answer that arrives in the next minute from the last one does not fill it; nonsense is ignored.
    EXPECT_EQ(limits.reserve(kHost, 2, kMinute + minutes(1)), kMinute + minutes(1));
    limits.on_answer(kHost, answer(200, {{"x-mbx-used-weight-1m", "9"}}), t);
    limits.on_answer(kHost, answer(200, {{"x-mbx-used-weight-1m", "-5"}}), kMinute + minutes(1));
    limits.on_answer(kHost, answer(200, {{"x-mbx-used-weight-1m", "lots"}}), kMinute + minutes(1));
    EXPECT_EQ(limits.reserve(kHost, 2, kMinute + minutes(1)), kMinute + minutes(1));
}

TEST_F(RateLimitsTest, RetryAfterPausesTheHostAndSaysSoOncePerPause) {
    const Clock::time_point t = kMinute + seconds(1);
    limits.on_answer(kHost, answer(429, {{"retry-after", "30"}}), t);
    EXPECT_EQ(limits.reserve(kHost, 2, t + seconds(10)), t + seconds(30));
    EXPECT_EQ(limits.paused_until(kHost), t + seconds(30));
    // More 429s of requests sent before the pause: it grows, no second line.
    limits.on_answer(kHost, answer(429, {{"retry-after", "40"}}), t + seconds(2));
    limits.on_answer(kHost, answer(429, {{"retry-after", "5"}}), t + seconds(3));
    EXPECT_EQ(limits.reserve(kHost, 2, t + seconds(10)), t + seconds(42));
    EXPECT_EQ(limits.reserve(kHost, 2, t + seconds(42)), t + seconds(42));
    ASSERT_EQ(bridge->console().size(), 1u);
    EXPECT_TRUE(bridge->console()[0].starts_with(
        "https://api.binance.com answered HTTP 429 (too many requests): no request goes to it for 30 s, until "));
    // A ban after the pause is a new pause with its own line; days are taken as three.
    limits.on_answer(kHost, answer(418, {{"retry-after", "999999999"}}), t + seconds(50));
    EXPECT_EQ(limits.paused_until(kHost), t + seconds(50) + std::chrono::hours(72));
    ASSERT_EQ(bridge->console().size(), 2u);
    EXPECT_TRUE(bridge->console()[1].starts_with(
        "https://api.binance.com answered HTTP 418 (this address is banned for a while): no request goes to it for "
        "259200 s"));
    // Without a usable Retry-After a 429 pauses nothing; other statuses never do.
    RateLimits other;
    other.on_answer(kHost, answer(429, {}), t);
    other.on_answer(kHost, answer(429, {{"retry-after", "soon"}}), t);
    other.on_answer(kHost, answer(503, {{"retry-after", "30"}}), t);
    EXPECT_EQ(other.reserve(kHost, 2, t), t);
    EXPECT_EQ(bridge->console().size(), 2u);
}

TEST(HostOf, SchemeHostAndPortWithoutPathOrCredentials) {
    EXPECT_EQ(host_of("https://api.binance.com/api/v3/klines?symbol=X"), "https://api.binance.com");
    EXPECT_EQ(host_of("http://127.0.0.1:8080"), "http://127.0.0.1:8080");
    EXPECT_EQ(host_of("http://user:secret@feed.example:81/api?x=@"), "http://feed.example:81");
}

}  // namespace
