// `vidadiz-bot --history` run in a working directory against the loopback fake
// exchange: the download, the pooled table, the CSV file, and the exit status with a
// clear line for arguments that do not fit or a run without data.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/installation.h"
#include "fakes/fake_exchange.h"
#include "history/history_run.h"
#include "market/rate_limits.h"
#include "support/fixed_clock.h"
#include "support/test_support.h"

namespace {

// Times are in milliseconds, so a day holds 86'400'000 / 300'000 = 288 five-minute candles, the
// factor used in the counts below.
constexpr std::int64_t kFive = 300'000;
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kT = 1'709'548'200'000;  // 2024-03-04 10:30 UTC: the forming candle opens here

class HistoryCommandTest : public ::testing::Test {
protected:
    // Rate-limit state and the installation are global and outlive one test, so the limits are
    // cleared on both sides of it and TearDown puts a default installation back.
    void SetUp() override {
        rate_limits().clear();
        // Twelve days make 3456 closed candles, and the extra one opens at kT and is still
        // forming. A span of ten days therefore lies wholly inside the history.
        for (const char* pair : {"ETHUSDT", "BTCUSDT"})
            exchange.set_kline_history(pair, "5m", kT - 12 * kDay, 12 * 288 + 1, kFive);
        // No saved settings and no Lumora address: the exchange's public candles.
        std::ofstream("installation.ini") << "[binance]\nbase_url=" << exchange.base_url() << "\n"
                                          << "[history]\nfee_percent=0.2\n";
    }
    void TearDown() override {
        rate_limits().clear();
        set_installation(Installation{});
    }

    // Puts the program name in front, as in a real argument list, and empties both streams first,
    // so that the text checked after a call comes from that call alone.
    int run(std::vector<std::string> args) {
        args.insert(args.begin(), "vidadiz-bot");
        out.str({});
        err.str({});
        return run_history_command(args, out, err);
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    TempWorkdir wd;
    // Stands at 10:32, two minutes into the candle that opened at kT, which keeps that candle out
    // of the closed ones.
    FixedWallClock clock{WallClock::time_point(std::chrono::milliseconds(kT + 120'000))};
    FakeExchange exchange;
    std::ostringstream out, err;
};

}  // namespace

TEST_F(HistoryCommandTest, DownloadsScoresPrintsThePooledTableAndWritesTheCsv) {
    // The pair list mixes case and holds a space; the output must still name ETHUSDT.
    ASSERT_EQ(run({"--history", "ethusdt, BTCUSDT", "--frame", "5m", "--days", "10", "--csv", "scores.csv"}), 0)
        << err.str();
    const std::string text = out.str();
    // Ten days of 288 candles give 2880 a pair and 5760 for both; the forming candle is not
    // counted.
    EXPECT_NE(text.find("ETHUSDT: 2880 candles stored, 2880 new"), std::string::npos) << text;
    EXPECT_NE(text.find("History 5m, 10 days: 2 of 2 pairs, 5760 candles"), std::string::npos) << text;
    EXPECT_NE(text.find("History scores: 2 of 2 pairs, 5760 candles"), std::string::npos) << text;
    EXPECT_NE(text.find("fee 0.200 %"), std::string::npos) << text;
    EXPECT_NE(text.find("Scores written to scores.csv."), std::string::npos) << text;
    // The header is read on its own, so that the loop counts data rows only.
    std::ifstream csv("scores.csv");
    std::string header, row;
    ASSERT_TRUE(std::getline(csv, header));
    int rows = 0;
    bool pooled = false, eth = false;
    while (std::getline(csv, row)) {
        ++rows;
        pooled = pooled || row.rfind("All pairs,", 0) == 0;
        eth = eth || row.rfind("ETHUSDT,", 0) == 0;
    }
    EXPECT_TRUE(pooled && eth);
    EXPECT_EQ(rows, 3 * 5 * 18);  // all pairs and two pairs, five horizons, 16 rules, strategy, all candles

    // A second run fetches nothing new and scores the same.
    const std::string first =
        text.substr(text.find("History scores:"), text.find("Scores written") - text.find("History scores:"));
    // Without --frame the table must still equal the 5m one, which pins 5m as the default.
    ASSERT_EQ(run({"--history", "ETHUSDT,BTCUSDT", "--days", "10"}), 0) << err.str();
    EXPECT_NE(out.str().find("ETHUSDT: 2880 candles stored, 0 new"), std::string::npos) << out.str();
    // Compares up to the end of the output: without --csv, nothing may follow the table.
    EXPECT_EQ(out.str().substr(out.str().find("History scores:")), first);
}

TEST_F(HistoryCommandTest, ArgumentsThatDoNotFitAndRunsWithoutDataExitWithOneAndSayWhy) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--history"}, "--history needs a value."},
        {{"--history", "ETHUSDT", "--days", "0"}, "Days back must be a whole number from 1 to 3650 (not 0)."},
        {{"--history", "ETHUSDT", "--days", "-3"}, "Days back must be a whole number from 1 to 3650"},
        {{"--history", "ETHUSDT", "--days", "99999999999999999999"}, "Days back must be a whole number"},
        {{"--history", "ETHUSDT", "--frame", "2m"}, "Unknown time frame: 2m"},
        {{"--history", "ETHUSDT", "--speed", "9"}, "Unknown argument: --speed"},
        {{"--history", " , "}, "No pairs given"},
        {{"--history", "NOSUCHUSDT", "--days", "7"}, "No data: none of the pairs has candles to score for the span."},
    };
    for (const auto& c : cases) {
        // The last argument labels a failure, since it is the one that differs between most cases.
        EXPECT_EQ(run(c.args), 1) << c.args.back();
        EXPECT_NE(err.str().find(c.says), std::string::npos) << c.args.back() << ": " << err.str();
    }
}
