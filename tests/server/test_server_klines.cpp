// The exchange's kline path on the reference server: paging by start time over the
// synthetic market and the CSV replay, the same candles as the feed, and the
// exchange's own error answers.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server_fixture.h"

namespace {

constexpr int64_t kFive = 5 * kMinuteMs;

class KlinesTest : public ServerTest {
protected:
    httplib::Result klines(const std::string& query) { return get("/api/v3/klines?" + query); }

    nlohmann::json rows(const std::string& query) {
        auto res = klines(query);
        EXPECT_TRUE(res);
        if (!res) return nlohmann::json::array();
        EXPECT_EQ(res->status, 200) << res->body;
        return nlohmann::json::parse(res->body);
    }
};

}  // namespace

TEST_F(KlinesTest, PagesByStartTimeUpToTheFormingCandle) {
    start();
    const int64_t from = kT0 - 3 * 1440 * kMinuteMs;  // three days back, on the grid
    auto page = rows("symbol=ETHUSDT&interval=5m&startTime=" + std::to_string(from) + "&limit=1000");
    // 3 days of 5-minute candles and the one forming at 10:30.
    ASSERT_EQ(page.size(), 3u * 288 + 1);
    for (size_t i = 0; i < page.size(); ++i) {
        const auto& r = page[i];
        ASSERT_EQ(r.size(), 12u);
        EXPECT_EQ(r[0].get<int64_t>(), from + static_cast<int64_t>(i) * kFive);
        EXPECT_EQ(r[6].get<int64_t>(), r[0].get<int64_t>() + kFive - 1);
        for (int k : {1, 2, 3, 4, 5}) ASSERT_TRUE(r[k].is_string());
        EXPECT_GE(std::stod(r[2].get<std::string>()), std::stod(r[3].get<std::string>()));
    }
    EXPECT_EQ(page.back()[0].get<int64_t>(), kT0);  // forming: opened at 10:30

    // A page of 1000 from an earlier start, then the next from its last open + 5 min:
    // the two join without a hole or an overlap, and a start between two opens begins
    // at the next one.
    const int64_t early = kT0 - 10 * 1440 * kMinuteMs;
    auto a = rows("symbol=ETHUSDT&interval=5m&limit=1000&startTime=" + std::to_string(early + 1));
    ASSERT_EQ(a.size(), 1000u);
    EXPECT_EQ(a[0][0].get<int64_t>(), early + kFive);
    const int64_t next = a.back()[0].get<int64_t>() + kFive;
    auto b = rows("symbol=ETHUSDT&interval=5m&limit=2&startTime=" + std::to_string(next));
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0][0].get<int64_t>(), next);

    // endTime bounds the page; without startTime the newest come, 500 by default.
    auto bounded = rows("symbol=ETHUSDT&interval=5m&startTime=" + std::to_string(from) +
                        "&endTime=" + std::to_string(from + 10 * kFive));
    EXPECT_EQ(bounded.size(), 11u);
    auto newest = rows("symbol=ETHUSDT&interval=5m");
    ASSERT_EQ(newest.size(), 500u);
    EXPECT_EQ(newest.back()[0].get<int64_t>(), kT0);
    auto until = rows("symbol=ETHUSDT&interval=1h&limit=3&endTime=" + std::to_string(kT0 - 2 * 60 * kMinuteMs));
    ASSERT_EQ(until.size(), 3u);
    EXPECT_EQ(until.back()[0].get<int64_t>(), kT0 - 30 * kMinuteMs - 2 * 60 * kMinuteMs);

    // Nothing after now.
    EXPECT_EQ(rows("symbol=ETHUSDT&interval=5m&startTime=" + std::to_string(kT0 + kFive)).size(), 0u);
}

TEST_F(KlinesTest, SameCandlesAsTheFeedAndDeterministic) {
    start();
    auto feed = candles("BTCUSDT", "15m", 50);  // newest first
    const std::string q = "symbol=BTCUSDT&interval=15m&limit=50";
    auto page = rows(q);
    ASSERT_EQ(page.size(), 50u);
    ASSERT_EQ(feed.size(), 50u);
    for (size_t i = 0; i < 50; ++i) {
        const auto& f = feed[49 - i];
        const auto& r = page[i];
        const char* keys[] = {"open", "high", "low", "close"};
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(std::stod(r[k + 1].get<std::string>()), f[keys[k]].get<double>(),
                        1e-9 * f[keys[k]].get<double>());
    }
    EXPECT_EQ(rows(q), page);
    // A page of old candles is the same whenever it is asked for.
    const std::string old = "symbol=BTCUSDT&interval=15m&limit=20&startTime=" + std::to_string(kT0 - 86'400'000);
    auto first = rows(old);
    now = kT0 + 7 * kMinuteMs;
    EXPECT_EQ(rows(old), first);
}

TEST_F(KlinesTest, CsvReplayServesWhatItHasPlayed) {
    std::filesystem::create_directory("data");
    std::ofstream csv("data/ETHUSDT-1h.csv");
    for (int i = 0; i < 6; ++i)
        csv << 1704067200000LL + i * 3600000LL << "," << 100 + i << "," << 110 + i << "," << 90 + i << "," << 105 + i
            << ",10," << 1704067200000LL + (i + 1) * 3600000LL - 1 << ",0,1,0,0,0\n";
    csv.close();
    settings.data_folder = "data";
    start();
    // Three rows played before the start (10:00 forming), none earlier than that.
    const int64_t ten = kT0 - 30 * kMinuteMs, hour = 60 * kMinuteMs;
    auto page = rows("symbol=ETHUSDT&interval=1h&startTime=" + std::to_string(ten - 100 * hour));
    ASSERT_EQ(page.size(), 4u);
    EXPECT_EQ(page[0][0].get<int64_t>(), ten - 3 * hour);
    EXPECT_EQ(page[0][1], "100.00000000");
    EXPECT_EQ(page[2][4], "107.00000000");
    EXPECT_EQ(page[3][0].get<int64_t>(), ten);
}

TEST_F(KlinesTest, RefusesLikeTheExchange) {
    start();
    struct Case {
        std::string query;
        int code;
    } cases[] = {
        {"interval=5m", -1102},
        {"symbol=ETHUSDT", -1102},
        {"symbol=ETHUSDT&interval=2m", -1120},
        {"symbol=NOSUCHUSDT&interval=5m", -1121},
        {"symbol=ETH-USDT&interval=5m", -1121},
        {"symbol=ETHUSDT&interval=5m&limit=0", -1130},
        {"symbol=ETHUSDT&interval=5m&limit=1001", -1130},
        {"symbol=ETHUSDT&interval=5m&startTime=abc", -1100},
        {"symbol=ETHUSDT&interval=5m&startTime=20&endTime=10", -1023},
    };
    for (const Case& c : cases) {
        auto res = klines(c.query);
        ASSERT_TRUE(res) << c.query;
        EXPECT_EQ(res->status, 400) << c.query;
        const auto body = nlohmann::json::parse(res->body);
        EXPECT_EQ(body["code"], c.code) << c.query;
        EXPECT_TRUE(body["msg"].is_string()) << c.query;
    }
}
