// KuCoin's all-tickers path as the server answers it.

#include <map>

#include "market/market_refresh.h"
#include "market_pairs.h"
#include "server_fixture.h"

namespace {

// Fetches the all-tickers answer from a running server and checks it as text, as JSON and through
// the bot's own reader parse_all_tickers. The keys below are in the order in which each record
// must list them. Prices are compared with the candles the same server returns at the same now,
// since both have to come from one synthetic market.
const std::vector<std::string> kRecordKeys{"symbol",
                                           "symbolName",
                                           "buy",
                                           "bestBidSize",
                                           "sell",
                                           "bestAskSize",
                                           "changeRate",
                                           "changePrice",
                                           "high",
                                           "low",
                                           "vol",
                                           "volValue",
                                           "last",
                                           "averagePrice",
                                           "takerFeeRate",
                                           "makerFeeRate",
                                           "takerCoefficient",
                                           "makerCoefficient"};

}  // namespace

// The text is checked as well as the values because the bot searches the raw body. In the last
// loop, `"symbol":"` is 10 characters long, so adding 10 to its position gives the place where the
// pair's name starts. An earlier occurrence of that name, even inside a longer symbol, would fail
// the check.
TEST_F(ServerTest, TickersCarryEveryMarketPairInTodaysLayout) {
    start();
    auto res = get("/api/v1/market/allTickers");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(res->body.find(' '), std::string::npos);  // compact, like the exchange
    // Pins the opening characters of the body, so code, data and time must come first and in this
    // order.
    EXPECT_EQ(res->body.rfind(R"({"code":"200000","data":{"time":)", 0), 0u);

    // ordered_json keeps the keys in the order received. The plain json type sorts them, which
    // would make the comparison with kRecordKeys meaningless.
    const auto body = nlohmann::ordered_json::parse(res->body);
    EXPECT_EQ(body["data"]["time"], kT0);
    const auto& tickers = body["data"]["ticker"];
    ASSERT_EQ(tickers.size(), 1000u);
    std::map<std::string, nlohmann::ordered_json> by_symbol;
    for (const auto& t : tickers) {
        std::vector<std::string> keys;
        for (auto it = t.begin(); it != t.end(); ++it) {
            keys.push_back(it.key());
            // Each value must be a string, numbers included. This also rules out null, on which
            // the conversions below would throw.
            ASSERT_TRUE(it.value().is_string()) << it.key();
        }
        ASSERT_EQ(keys, kRecordKeys);
        const double last = std::stod(t["last"].get<std::string>());
        EXPECT_GE(last, std::stod(t["low"].get<std::string>())) << t;
        EXPECT_LE(last, std::stod(t["high"].get<std::string>())) << t;
        // emplace reports false for a symbol already present, so a repeated record is caught here.
        EXPECT_TRUE(by_symbol.emplace(t["symbol"], t).second) << "twice: " << t["symbol"];
    }

    // Every market pair is there, and the bot's own reader finds its values.
    ASSERT_EQ(market_pairs().size(), 97u);
    const TickerMap read = parse_all_tickers(res->body);
    for (const std::string& p : market_pairs()) {
        ASSERT_TRUE(by_symbol.count(p)) << p;
        ASSERT_TRUE(read.count(p)) << p;
        EXPECT_EQ(read.at(p).last, by_symbol[p]["last"]);
        EXPECT_EQ(read.at(p).low, by_symbol[p]["low"]);
        EXPECT_EQ(read.at(p).high, by_symbol[p]["high"]);
    }

    // The bot finds its pairs by text search: each market pair's text occurs first at
    // its own record.
    for (const std::string& p : market_pairs())
        EXPECT_EQ(res->body.find(p), res->body.find("\"symbol\":\"" + p + "\"") + 10) << p;
}

TEST_F(ServerTest, TickersPriceFromTheSyntheticMarket) {
    start();
    // Fetches the whole answer again on each call, so the price belongs to the current value of
    // now. An unknown symbol records a failure and returns 0.0 to let the test go on.
    auto price_of = [&](const std::string& symbol) {
        const auto body = nlohmann::json::parse(get("/api/v1/market/allTickers")->body);
        for (const auto& t : body["data"]["ticker"])
            if (t["symbol"] == symbol) return std::stod(t["last"].get<std::string>());
        ADD_FAILURE() << symbol;
        return 0.0;
    };
    const double hourly_close = candles("BTCUSDT", "1h", 1)[0]["close"];
    // The tolerance is relative: a price of 60000 may differ by 0.00006, enough for rounding in
    // the text but not for a different candle.
    EXPECT_NEAR(price_of("BTC-USDT"), hourly_close, hourly_close * 1e-9);

    // A second later the answer is rebuilt and follows the forming candle.
    now = kT0 + 20 * kMinuteMs;
    // At 10:50 the hourly candle that opened at 10:00 is still forming, so its close can have
    // moved since 10:30 and the ticker has to move with it.
    const double later_close = candles("BTCUSDT", "1h", 1)[0]["close"];
    EXPECT_NEAR(price_of("BTC-USDT"), later_close, later_close * 1e-9);
    const double eth = price_of("ETH-USDT"), eth_btc = price_of("ETH-BTC");
    // The cross price has to be the quotient of the two USDT prices. With 3000 and 60000 that is
    // 0.05, and 0.1% allows a difference of 0.00005.
    EXPECT_NEAR(eth_btc, eth / later_close, eth_btc * 1e-3);
}

TEST_F(ServerTest, TickersCanBeSwitchedOff) {
    // With the switch off the path answers like one that does not exist, with a JSON error body.
    settings.kucoin = false;
    start();
    auto res = get("/api/v1/market/allTickers");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(nlohmann::json::parse(res->body)["error"], "not found");
}
