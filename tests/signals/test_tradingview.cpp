/*
 * Checks the scanner client from the bottom up: first the label for one recommendation value, then
 * the JSON request text, then the vote summary of a row, all without a network. The later tests
 * run tradingview_summary whole, with the installation's base URL pointed at a local fake, and
 * look at both the request it sent and the result or exception it gave. That URL is process-wide
 * state, so it has to be set before the call.
 */
#include <gtest/gtest.h>

#include "core/installation.h"
#include "fakes/fake_tradingview.h"
#include "market/http_client.h"
#include "signals/tradingview.h"

namespace {

using nlohmann::json;

TEST(TradingView, RecommendationLabelsAtTheBoundaries) {
    // A boundary belongs to the milder label: 0.5 is still BUY and 0.5000001 is STRONG_BUY, and
    // both -0.1 and 0.1 are NEUTRAL. The ends -1 and 1 are valid; anything beyond them gives
    // ERROR.
    const std::pair<double, const char*> cases[] = {
        {-1, "STRONG_SELL"}, {-0.5000001, "STRONG_SELL"}, {-0.5, "SELL"},        {-0.1, "NEUTRAL"},
        {0.1, "NEUTRAL"},    {0.1000001, "BUY"},          {0.5, "BUY"},          {0.5000001, "STRONG_BUY"},
        {1, "STRONG_BUY"},   {1.0000001, "ERROR"},        {-1.0000001, "ERROR"},
    };
    for (const auto& [v, label] : cases) EXPECT_EQ(recommendation_label(v), label) << v;
}

TEST(TradingView, RequestBodyCarriesTheTickerAndSuffixedColumns) {
    // "1d" has no suffix, and an interval the code doesn't know, such as "3h", gets none either
    // instead of failing.
    const std::pair<const char*, const char*> suffixes[] = {
        {"1m", "|1"},   {"5m", "|5"}, {"15m", "|15"}, {"30m", "|30"}, {"1h", "|60"}, {"2h", "|120"},
        {"4h", "|240"}, {"1d", ""},   {"1W", "|1W"},  {"1M", "|1M"},  {"3h", ""},
    };
    for (const auto& [interval, suffix] : suffixes) {
        // Symbol and exchange go in with mixed case and must come out in capitals.
        const json body = json::parse(scan_request_body("ethusdt", "Binance", interval));
        EXPECT_EQ(body["symbols"]["tickers"], json::array({"BINANCE:ETHUSDT"}));
        EXPECT_EQ(body["symbols"]["query"]["types"], json::array());
        // ASSERT, because the indexes below reach 90 and a const json array must not be read past
        // its end.
        ASSERT_EQ(body["columns"].size(), 91u);
        EXPECT_EQ(body["columns"][1], std::string("Recommend.All") + suffix) << interval;
        EXPECT_EQ(body["columns"][86], std::string("AO[2]") + suffix) << interval;
        EXPECT_EQ(body["columns"][90], std::string("high") + suffix) << interval;
    }
    // rfind from position 0 can only match at the start, so this is a prefix test. It reads the
    // raw text because parsing would lose the key order, here "tickers" before "query".
    EXPECT_EQ(scan_request_body("X", "Y", "1d").rfind(R"({"symbols":{"tickers":["Y:X"],"query":)", 0), 0u);
}

// The published example row, and the same row with gaps: a rule with a missing input casts no vote.
TEST(TradingView, SummaryOfThePublishedRowAndOfRowsWithGaps) {
    // 12 + 4 + 10 makes 26 votes; each gap below takes away one.
    EXPECT_EQ(summary_repr(summarise(FakeTradingView::worked_row())),
              "{'RECOMMENDATION': 'BUY', 'BUY': 12, 'SELL': 4, 'NEUTRAL': 10}");
    json no_ema10 = FakeTradingView::worked_row();
    no_ema10[33] = nullptr;
    EXPECT_EQ(summary_repr(summarise(no_ema10)), "{'RECOMMENDATION': 'BUY', 'BUY': 11, 'SELL': 4, 'NEUTRAL': 10}");
    json no_rsi = FakeTradingView::worked_row();
    no_rsi[4] = nullptr;  // RSI[1]: the RSI rule (NEUTRAL here) is skipped
    EXPECT_EQ(summary_repr(summarise(no_rsi)), "{'RECOMMENDATION': 'BUY', 'BUY': 12, 'SELL': 4, 'NEUTRAL': 9}");
    // The label follows the recommendation value, not the vote counts: -0.7 lies below -0.5.
    EXPECT_EQ(summarise(FakeTradingView::row_with_recommendation(-0.7)).recommendation, "STRONG_SELL");
    // These columns are required: a null here throws instead of costing a vote.
    for (size_t col : {0u, 1u, 2u, 30u}) {
        json row = FakeTradingView::worked_row();
        row[col] = nullptr;
        EXPECT_THROW(summarise(row), std::runtime_error) << col;
    }
    json text_value = FakeTradingView::worked_row();
    // Only null counts as a gap; text in place of a number is an error.
    text_value[3] = "sixty";
    EXPECT_THROW(summarise(text_value), std::runtime_error);
}

class TradingViewClient : public ::testing::Test {
protected:
    // The fake is a member, so it exists before SetUp asks for its URL, and GoogleTest builds a
    // new one for each test.
    void SetUp() override {
        Installation inst;
        inst.tradingview_base_url = tv.base_url();
        set_installation(inst);
    }
    FakeTradingView tv;
};

TEST_F(TradingViewClient, AsksTheCryptoScannerAndSummarisesTheAnswer) {
    tv.set_row("BINANCE:BTCUSDT", FakeTradingView::row_with_recommendation(0.8));
    EXPECT_EQ(summary_repr(tradingview_summary("BTCUSDT", "Binance", "crypto", "1W")),
              "{'RECOMMENDATION': 'STRONG_BUY', 'BUY': 12, 'SELL': 4, 'NEUTRAL': 10}");
    const auto reqs = tv.requests();
    // Stops here unless exactly one request arrived, since reqs[0] is read next.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/crypto/scan");
    EXPECT_EQ(reqs[0].content_type, "application/json");
    EXPECT_EQ(reqs[0].body["columns"][0], "Recommend.Other|1W");
}

TEST_F(TradingViewClient, FailedQueriesThrow) {
    tv.set_unknown("BINANCE:NOPEUSDT");
    EXPECT_THROW(tradingview_summary("NOPEUSDT", "Binance", "crypto", "5m"), std::runtime_error);
    // A 200 status isn't enough: the body must also parse and hold a usable row.
    const std::pair<int, const char*> bad[] = {
        {200, "<html>garbage</html>"},
        {200, R"({"totalCount":0,"data":[]})"},
        {200, R"({"data":[{"s":"X"}]})"},
        {400, R"({"totalCount":0,"error":"Unknown field","data":null})"},
        {500, ""},
    };
    for (const auto& [status, body] : bad) {
        tv.set_raw_reply(status, body);
        EXPECT_THROW(tradingview_summary("ETHUSDT", "Binance", "crypto", "5m"), std::runtime_error) << body;
    }
    tv.set_raw_reply(400, "{}");
    // Caught by hand because EXPECT_THROW checks the type but not the message, which must carry
    // the status.
    try {
        tradingview_summary("ETHUSDT", "Binance", "crypto", "5m");
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("HTTP status code: 400"), std::string::npos);
    }
}

TEST(TradingViewTransport, NoServerThrowsTheTransportError) {
    // Started only to obtain a port, then stopped so that nothing answers there. The URL is taken
    // while it still runs.
    LoopbackHttp gone;
    gone.start();
    Installation inst;
    inst.tradingview_base_url = gone.base_url();
    gone.stop();
    set_installation(inst);
    EXPECT_THROW(tradingview_summary("ETHUSDT", "Binance", "crypto", "5m"), HttpError);
}

}  // namespace
