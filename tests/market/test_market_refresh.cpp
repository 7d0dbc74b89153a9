#include "market/market_refresh.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "core/installation.h"
#include "core/jobs.h"
#include "core/run_control.h"
#include "fakes/fake_kucoin.h"
#include "support/test_support.h"

namespace {

std::vector<std::string> pair_strings() {
    const auto& list = market_pair_list();
    return {list.begin(), list.end()};
}

std::vector<KucoinTicker> realistic() {
    return FakeKucoin::realistic(pair_strings());
}

// The reading of a row by position: the stretch of 385 characters from 10 before the
// pair's first occurrence, split at double quotes, pieces 43, 31 and 27.
std::optional<TickerTexts> positional_reading(const std::string& body, const std::string& pair) {
    const auto at = body.find(pair);
    if (at == std::string::npos || at < 10) return std::nullopt;
    const std::string stretch = body.substr(at - 10, 385);
    std::vector<std::string> pieces(1);
    for (char c : stretch) {
        if (c == '"')
            pieces.emplace_back();
        else
            pieces.back().push_back(c);
    }
    if (pieces.size() < 44) return std::nullopt;
    return TickerTexts{pieces[43], pieces[31], pieces[27]};
}

void expect_rows_match(const std::vector<MarketRowUpdate>& rows, const std::vector<KucoinTicker>& tickers) {
    std::map<std::string, KucoinTicker> by_symbol;
    for (const auto& t : tickers) by_symbol.emplace(t.symbol, t);
    for (const auto& r : rows) {
        const auto& t = by_symbol.at(std::string(market_pair_list()[r.row]));
        EXPECT_EQ(r.price, *t.last) << "row " << r.row;
        EXPECT_EQ(r.low, *t.low) << "row " << r.row;
        EXPECT_EQ(r.high, *t.high) << "row " << r.row;
    }
}

// Points the program's installation at the fake and restores a clean run state.
class MarketRefreshTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_shutdown_for_tests();
        start_mode = 1;
        Installation inst;
        inst.kucoin_base_url = kucoin.base_url();
        set_installation(inst);
        set_gui_bridge(bridge);
    }
    void TearDown() override {
        kucoin.release();
        set_gui_bridge(nullptr);
        reset_shutdown_for_tests();
        start_mode = 1;
    }

    FakeKucoin kucoin;
    std::shared_ptr<RecordingBridge> bridge = std::make_shared<RecordingBridge>();
};

}  // namespace

TEST(MarketPairList, HundredRowsOfNinetySevenCoins) {
    const auto& list = market_pair_list();
    EXPECT_EQ(list.size(), 100u);
    EXPECT_EQ(std::set<std::string_view>(list.begin(), list.end()).size(), 97u);
    for (auto [a, b, pair] : {std::tuple{7, 56, "KDA-USDT"}, {20, 35, "CRO-USDT"}, {83, 92, "IMX-USDT"}}) {
        EXPECT_EQ(list[a], pair);
        EXPECT_EQ(list[b], pair);
    }
    const auto coins = market_coins();
    ASSERT_EQ(coins.size(), 97u);
    EXPECT_EQ(coins.front(), "BTC");
    EXPECT_EQ(market_coin("1INCH-USDT"), "1INCH");
    EXPECT_EQ(market_coin("PEOPLE-USDT"), "PEOPLE");
}

TEST(MarketParse, RealisticBodyFillsEveryRowWithItsOwnPair) {
    const auto tickers = realistic();
    const std::string body = FakeKucoin::body(tickers);
    ASSERT_GE(tickers.size(), 1000u);
    const auto rows = build_market_rows(parse_all_tickers(body));
    EXPECT_TRUE(rows.missing.empty());
    ASSERT_EQ(rows.rows.size(), 100u);
    for (int r = 0; r < 100; ++r) EXPECT_EQ(rows.rows[r].row, r);
    expect_rows_match(rows.rows, tickers);
    // Duplicated pairs: both rows alike, and neither picks up the longer decoy name.
    EXPECT_EQ(rows.rows[7].price, rows.rows[56].price);
    EXPECT_EQ(rows.rows[7].price, "8.5000");
    EXPECT_EQ(rows.rows[8].price, "9.5000");  // SOL-USDT
    // The filter only drops records; the answer is the same.
    const auto& list = market_pair_list();
    EXPECT_EQ(build_market_rows(parse_all_tickers(body, {list.begin(), list.end()})).rows.size(), 100u);
}

TEST(MarketParse, ClassicLayoutReadsAlikeByKeyAndByPosition) {
    std::vector<KucoinTicker> tickers;
    const auto coins = market_coins();
    for (size_t i = 0; i < coins.size(); ++i) tickers.push_back(FakeKucoin::ticker_for(coins[i] + "-USDT", i));
    const std::string body = FakeKucoin::body(tickers, TickerLayout::classic);
    const auto parsed = parse_all_tickers(body);
    for (const auto& pair : pair_strings()) {
        const auto by_position = positional_reading(body, pair);
        ASSERT_TRUE(by_position) << pair;
        const auto& by_key = parsed.at(pair);
        EXPECT_EQ(by_position->last, by_key.last) << pair;
        EXPECT_EQ(by_position->low, by_key.low) << pair;
        EXPECT_EQ(by_position->high, by_key.high) << pair;
    }
    // Today's layout moves the values: the same positions no longer hold them.
    const std::string current = FakeKucoin::body(tickers);
    EXPECT_NE(positional_reading(current, "BTC-USDT")->last, parse_all_tickers(current).at("BTC-USDT").last);
}

TEST(MarketParse, ValuesKeepTheirSpellingAndOddRecordsAreLeftOut) {
    const std::string body = R"({"code":"200000","data":{"time":1,"ticker":[)"
                             R"({"symbol":"A-USDT","last":"0.00001230","low":"1E-8","high":"100.0"},)"
                             R"({"symbol":"B-USDT","changePrice":null,"last":"2","low":null,"high":null},)"
                             R"({"symbol":"C-USDT","last":2.5,"low":"1","high":"3"},)"
                             R"({"symbol":"D-USDT","low":"1","high":"3"},)"
                             R"(42,{"symbol":null,"last":"1","low":"1","high":"1"},)"
                             R"({"symbol":"E-USDT","last":"5","low":"4","high":"6","extra":{"nested":[1,{"x":2}]}}]}})";
    const auto t = parse_all_tickers(body);
    EXPECT_EQ(t.size(), 3u);
    EXPECT_EQ(t.at("A-USDT").last, "0.00001230");
    EXPECT_EQ(t.at("A-USDT").low, "1E-8");
    EXPECT_EQ(t.at("A-USDT").high, "100.0");
    EXPECT_EQ(t.at("B-USDT").low, "");
    EXPECT_EQ(t.at("B-USDT").high, "");
    EXPECT_EQ(t.at("E-USDT").last, "5");
    EXPECT_FALSE(t.contains("C-USDT"));
    EXPECT_FALSE(t.contains("D-USDT"));
}

TEST(MarketParse, BodiesThatAreNotATickerListThrow) {
    const std::pair<const char*, const char*> cases[] = {
        {"<html>busy</html>", "not valid JSON"},
        {R"({"code":"200000","data":{"ticker":[)", "not valid JSON"},
        {"", "not valid JSON"},
        {"[]", "not valid JSON"},
        {R"({"code":"400100","msg":"Invalid Parameter."})", "KuCoin answered code 400100: Invalid Parameter."},
        {R"({"code":200000,"data":{"ticker":[]}})", "no answer code"},
        {R"({"code":"200000"})", "no data"},
        {R"({"code":"200000","data":{"ticker":{}}})", "no tickers"},
    };
    for (const auto& [body, text] : cases) {
        try {
            parse_all_tickers(body);
            ADD_FAILURE() << "no error for " << body;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << body << " gave " << e.what();
        }
    }
}

TEST_F(MarketRefreshTest, OneRequestGivesOneUpdateOfAllRows) {
    const auto tickers = realistic();
    kucoin.set_default_reply({200, FakeKucoin::body(tickers)});
    MarketRefresher refresher;
    refresher.refresh();
    EXPECT_EQ(kucoin.targets(), std::vector<std::string>{"/api/v1/market/allTickers"});
    const auto updates = bridge->market_updates();
    ASSERT_EQ(updates.size(), 1u);
    ASSERT_EQ(updates[0].size(), 100u);
    expect_rows_match(updates[0], tickers);
    EXPECT_TRUE(bridge->console().empty());
}

TEST_F(MarketRefreshTest, AFailureStreakGivesOneConsoleLineAndNoUpdate) {
    const std::string good = FakeKucoin::body(realistic());
    for (auto reply : {KucoinReply{503, "busy"}, {503, "busy"}, {429, ""}, {200, good}, {200, "<html>"}, {200, "{}"}})
        kucoin.push_reply(reply);
    MarketRefresher refresher;
    for (int i = 0; i < 6; ++i) refresher.refresh();
    EXPECT_EQ(bridge->market_updates().size(), 1u);
    const auto console = bridge->console();
    ASSERT_EQ(console.size(), 2u);
    EXPECT_EQ(console[0], "*********************\nMarket table not refreshed: HTTP status 503");
    EXPECT_EQ(console[1], "*********************\nMarket table not refreshed: the ticker list is not valid JSON");
}

TEST_F(MarketRefreshTest, MissingPairsKeepTheirRowsAndAreNamedOnce) {
    auto tickers = realistic();
    std::erase_if(tickers, [](const auto& t) { return t.symbol == "KDA-USDT" || t.symbol == "SRM-USDT"; });
    kucoin.set_default_reply({200, FakeKucoin::body(tickers)});
    MarketRefresher refresher;
    refresher.refresh();
    refresher.refresh();
    const auto updates = bridge->market_updates();
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].size(), 97u);
    for (const auto& r : updates[0]) EXPECT_TRUE(r.row != 7 && r.row != 56 && r.row != 97) << r.row;
    EXPECT_EQ(bridge->console(),
              std::vector<std::string>{"*********************\nMarket table: no ticker for KDA-USDT, SRM-USDT"});
}

TEST_F(MarketRefreshTest, NothingIsWrittenOnceShutdownBegins) {
    kucoin.set_default_reply({200, FakeKucoin::body(realistic())});
    MarketRefresher refresher;

    // A request under way when the window closes is abandoned without a word.
    kucoin.hold();
    std::thread job([&] { refresher.refresh(); });
    for (int i = 0; i < 500 && kucoin.request_count() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(kucoin.request_count(), 1u);
    request_shutdown();
    job.join();
    kucoin.release();

    // And a refresh after shutdown sends nothing at all.
    refresher.refresh();
    EXPECT_EQ(kucoin.request_count(), 1u);
    EXPECT_TRUE(bridge->market_updates().empty());
    EXPECT_TRUE(bridge->console().empty());
}

TEST_F(MarketRefreshTest, TheMarketJobRearmsUntilShutdown) {
    kucoin.set_default_reply({200, FakeKucoin::body(realistic())});
    set_job_bodies({start_market_tab, {}, {}});
    {
        JobScheduler jobs;
        add_standard_jobs(jobs);
        jobs.start();
        for (int i = 0; i < 1000 && bridge->market_updates().size() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        request_shutdown();
        ASSERT_TRUE(jobs.join_for(std::chrono::seconds(10)));
    }
    const auto updates = bridge->market_updates().size();
    const auto requests = kucoin.request_count();
    EXPECT_GE(updates, 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(kucoin.request_count(), requests);
    EXPECT_EQ(bridge->market_updates().size(), updates);
    set_job_bodies({});
}
