// The data-feed client against a loopback fake feed, and the parsing of its answers.

#include <gtest/gtest.h>

#include "core/installation.h"
#include "fakes/fake_feed.h"
#include "market/lumora_client.h"

namespace {

class LumoraClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        Installation inst;
        inst.lumora_base_url = feed.base_url();
        set_installation(inst);
    }
    void TearDown() override { set_installation(Installation{}); }

    FakeFeed feed;
    HttpClient http;
};

TEST(LumoraWireInterval, MapsTheLongNamesOnlyAndPassesOthersThrough) {
    const std::pair<const char*, const char*> cases[] = {
        {"5min", "5m"}, {"15min", "15m"}, {"30min", "30m"}, {"1hour", "1h"},  {"4hour", "4h"},
        {"1h", "1h"},   {"4h", "4h"},     {"1d", "1d"},     {"1day", "1day"}, {"1w", "1w"},
    };
    for (const auto& [given, wire] : cases) EXPECT_EQ(lumora_wire_interval(given), wire) << given;
}

TEST_F(LumoraClientTest, SendsTheQueryInOrderAndReturnsCandlesOldestFirst) {
    auto candles = lumora_client(http, "my key", "ethusdt", "1hour", 3);
    ASSERT_TRUE(candles);
    EXPECT_EQ(feed.queries(), std::vector<std::string>{"apikey=my%20key&pair_sym=ETHUSDT&time_frame=1h&numbers=3"});
    EXPECT_EQ(candles->opens, (std::vector<double>{100, 101, 102}));
    EXPECT_EQ(candles->highs, (std::vector<double>{101, 102, 103}));
    EXPECT_EQ(candles->lows, (std::vector<double>{99, 100, 101}));
    EXPECT_EQ(candles->closes, (std::vector<double>{100.5, 101.5, 102.5}));
    EXPECT_EQ(candles->volumes, (std::vector<double>{10, 11, 12}));
    EXPECT_EQ(candles->dates, (std::vector<std::string>{"d0", "d1", "d2"}));
    EXPECT_TRUE(candles->exchange_rows.empty());
}

TEST_F(LumoraClientTest, EmptyKeyIsSentEmptyAndNumericTextsParse) {
    feed.push_reply({200, FakeFeed::candles_json(2, true)});
    auto candles = lumora_client(http, "", "BTCUSDT", "5min", 2000);
    ASSERT_TRUE(candles);
    EXPECT_EQ(feed.queries().at(0), "apikey=&pair_sym=BTCUSDT&time_frame=5m&numbers=2000");
    EXPECT_EQ(candles->closes, (std::vector<double>{100.5, 101.5}));
}

TEST_F(LumoraClientTest, OtherStatusesGiveTheEmptyResultAnEmptyArrayGivesEmptySequences) {
    for (int status : {500, 429, 404}) {
        feed.push_reply({status, "[]"});
        testing::internal::CaptureStdout();
        EXPECT_FALSE(lumora_client(http, "k", "ETHUSDT", "1h", 10)) << status;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Problem in lumora client\n");
    }
    feed.push_reply({200, "[]"});
    auto empty = lumora_client(http, "k", "ETHUSDT", "1h", 10);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 0u);
    EXPECT_TRUE(empty->dates.empty());
}

TEST_F(LumoraClientTest, NoServerAddressFailsNamingTheInstallationFile) {
    set_installation(Installation{});
    try {
        lumora_client(http, "k", "ETHUSDT", "1h", 10);
        ADD_FAILURE() << "should fail";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("installation.ini"), std::string::npos) << e.what();
    }
    EXPECT_EQ(feed.request_count(), 0u);
}

TEST(FeedParsing, MalformedAnswersFailWithAClearText) {
    const std::string ok = R"("open":1,"high":2,"low":0.5,"close":1.5,"sym vol":3)";
    const std::pair<std::string, std::string> cases[] = {
        {"<html>busy</html>", "Answer is not JSON"},
        {R"({"error":"bad key"})", "Unexpected answer: not an array of candles"},
        {"[1,2]", "Unexpected answer: a candle is not an object"},
        {R"([{"date":"x","open":1,"high":2,"low":0.5,"close":1.5}])", "Missing key 'sym vol'"},
        {R"([{"open":1,"high":2,"low":0.5,"close":1.5,"sym vol":3}])", "Missing key 'date'"},
        {R"([{"date":"x","open":null,"high":2,"low":0.5,"close":1.5,"sym vol":3}])", "Not a number: null"},
        {R"([{"date":"x","open":"1,5","high":2,"low":0.5,"close":1.5,"sym vol":3}])", "Not a number: \"1,5\""},
        {R"([{"date":"x","open":"","high":2,"low":0.5,"close":1.5,"sym vol":3}])", "Not a number: \"\""},
        {R"([{"date":"x","open":true,"high":2,"low":0.5,"close":1.5,"sym vol":3}])", "Not a number: true"},
        {R"([{"date":"x",)" + ok + "},{\"date\":\"y\",\"open\":[1]," + ok.substr(9) + "}]", "Not a number: [1]"},
    };
    for (const auto& [body, text] : cases) {
        try {
            parse_feed_candles(body);
            ADD_FAILURE() << body << " should fail";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(text, 0), 0u) << body << " gave " << e.what();
        }
    }
}

TEST(FeedParsing, NumbersAndNumericTextsParseWithADotWhateverTheForm) {
    const std::pair<const char*, double> cases[] = {
        {"1.5", 1.5},  {"\"1.5\"", 1.5}, {"\" 2.25 \"", 2.25}, {"\"1e-3\"", 0.001},
        {"\"+7\"", 7}, {"-3", -3},       {"42", 42},
    };
    for (const auto& [v, want] : cases) {
        std::string body = std::string(R"([{"date":1,"open":)") + v + R"(,"high":1,"low":1,"close":1,"sym vol":1}])";
        auto c = parse_feed_candles(body);
        EXPECT_DOUBLE_EQ(c.opens.at(0), want) << v;
        EXPECT_EQ(c.dates.at(0), "1") << "a date that is not a text is kept as the server wrote it";
    }
}

TEST(FeedParsing, AnswersOutsideTheCommonFormReadTheSame) {
    const std::string plain = FakeFeed::candles_json(50);
    std::string escaped = plain;  // an escape in an extra text, as a general JSON writer may send
    escaped.replace(0, 2, "[ {\"note\":\"a\\\"b\",\n ");
    std::string spaced = plain;
    spaced.insert(1, " \n\t");
    spaced += "\n";
    auto a = parse_feed_candles(plain);
    for (const auto& other : {escaped, spaced}) {
        auto b = parse_feed_candles(other);
        EXPECT_EQ(a.opens, b.opens);
        EXPECT_EQ(a.volumes, b.volumes);
        EXPECT_EQ(a.dates, b.dates);
    }
    EXPECT_EQ(a.dates.front(), "d0");
    EXPECT_EQ(a.dates.back(), "d49");
}

TEST_F(LumoraClientTest, TransportFailuresReachTheCaller) {
    Installation inst;
    inst.lumora_base_url = LoopbackHttp::refused_url();
    set_installation(inst);
    EXPECT_THROW(lumora_client(http, "k", "ETHUSDT", "1h", 10), HttpError);
}

}  // namespace
