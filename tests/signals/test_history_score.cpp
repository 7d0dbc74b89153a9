// The history scoring: the strategy's trades worked by hand, the pairs streamed through
// the loader and pooled, and the CSV and text it writes.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <random>
#include <thread>

#include "signals/analysis.h"
#include "signals/history_score.h"
#include "support/random_walk.h"
#include "support/test_support.h"

namespace {

// Stands both for an unusable close in the input and, in the expected results, for a figure that
// has no value, such as the mean change over no trades.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// NaN compares unequal to everything, itself included, so EXPECT_NEAR could not pass where NaN is
// wanted; that case is tested apart. A NaN where a number is wanted still fails in the second
// branch.
void expect_same(double got, double want, const char* what, double tolerance = 1e-9) {
    if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << what << ": " << got;
    else
        EXPECT_NEAR(got, want, tolerance) << what;
}

TEST(HistoryTrades, WorkedCases) {
    // One value per candle in closes and state, with fee in percent of the money moved. The
    // changes and the drawdown are in percent too, the drawdown as a positive fall from the
    // curve's peak.
    struct Case {
        const char* what;
        std::vector<double> closes;
        SignalSeries state;
        double fee;
        int trades, won;
        double mean, total, drawdown;
    };
    // What is left of the money after a 0.1 % fee on both buy and sell: 0.998001. A rise from 100
    // to 121 then yields 0.998001 * 1.21 - 1, about 20.76 % instead of 21 %, and a flat trade
    // loses about 0.2 %.
    const double kept = 0.999 * 0.999;
    const Case cases[] = {
        {"no marker", {100, 101, 102}, {0, 0, 0}, 0.1, 0, 0, NaN, 0, 0},
        {"one trade, no fee", {100, 100, 110, 121, 121, 121}, {0, 1, 1, -1, -1, -1}, 0, 1, 1, 21, 21, 0},
        // 0.1 % of the money on the buy and on the sell; the buy's fee is the curve's only fall.
        {"one trade with the fee",
         {100, 100, 110, 121, 121},
         {0, 1, 1, -1, -1},
         0.1,
         1,
         1,
         (kept * 1.21 - 1) * 100,
         (kept * 1.21 - 1) * 100,
         0.1},
        {"a flat trade loses the fees",
         {100, 100, 100},
         {0, 1, -1},
         0.1,
         1,
         0,
         (kept - 1) * 100,
         (kept - 1) * 100,
         (1 - kept) * 100},
        // In at 100, 120 (the peak), out at 90: -10 %; in at 90, down to 80 (a third below
        // the peak), still in at the end: closed at the last close, 100, +11.1 %.
        {"a loss, then a trade still open at the end",
         {100, 100, 120, 90, 90, 80, 100},
         {0, 1, 1, -1, 1, 1, 1},
         0,
         2,
         1,
         (-10 + 100.0 / 9) / 2,
         0,
         100.0 / 3},
        // A buy while in and a sell while out change nothing; state 0 is no marker.
        {"markers that change nothing", {100, 90, 100, 105, 110, 121}, {-1, -1, 1, 0, 1, -1}, 0, 1, 1, 21, 21, 0},
        // The series starts in the buy state: a marker is a turn, so there is no trade.
        {"a state held from candle 0 is no marker", {100, 110, 121}, {1, 1, 1}, 0, 0, 0, NaN, 0, 0},
        {"unusable closes are passed over", {100, 100, NaN, 0, 110}, {0, 1, 1, 1, -1}, 0, 1, 1, 10, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const StrategyTrades t = follow_trades(c.closes, c.state, c.fee);
        EXPECT_EQ(t.trades, c.trades);
        EXPECT_EQ(t.won, c.won);
        expect_same(t.mean_change, c.mean, "mean");
        expect_same(t.total_change, c.total, "total");
        expect_same(t.max_drawdown, c.drawdown, "drawdown");
        // The share has no value without trades, so the expected side avoids 0 / 0 and asks for
        // NaN explicitly.
        expect_same(t.won_share(), c.trades ? 100.0 * c.won / c.trades : NaN, "won share");
    }
}

HistoryCandles walk(std::uint64_t seed, int n) {
    HistoryCandles h{random_walk(seed, n), {}};
    // Open times are in seconds, five minutes apart, one for each of the n candles. The LL keeps
    // the product in 64 bits.
    for (int i = 0; i < n; ++i) h.open_times.push_back(1700000000 + 300LL * i);
    return h;
}

Settings some_rules_on() {
    Settings s;
    // Clearing the flags first makes the outcome independent of the defaults in Settings. The
    // rules left off matter too: the table test looks for their "(off)" mark.
    s.indicator.fill(0);
    for (size_t k : {0, 9, 12}) s.indicator[k] = 1;  // SMA, three EMAs, MACD
    return s;
}

// A loader over fixed histories that checks it is never called for two pairs at once.
struct Loader {
    // The atomics make this type impossible to copy, so the tests pass it through std::ref. That
    // also lets them read the counters afterwards from the same object the scoring called.
    std::map<std::string, HistoryCandles> stored;
    std::atomic<int> inside{0}, calls{0};
    std::atomic<bool> overlapped{false};
    std::function<void(const std::string&)> on_load;

    std::optional<HistoryCandles> operator()(const std::string& pair) {
        // The count is raised on entry and lowered before leaving, so a second thread arriving in
        // between sees 2 and sets the flag. The flag is never cleared, so one overlap anywhere in
        // the run is remembered.
        if (++inside > 1) overlapped = true;
        ++calls;
        if (on_load) on_load(pair);
        std::optional<HistoryCandles> out;
        // Uses find, not operator[], so an unknown pair yields an empty optional and adds no entry
        // to the map.
        if (const auto at = stored.find(pair); at != stored.end()) out = at->second;
        // Holds the call open for a moment, so that overlapping calls would really meet inside it.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Must come before the throw: otherwise the failing pair would leave the count at 1 and
        // the next call would be taken for an overlap.
        --inside;
        if (pair == "THROWS") throw std::runtime_error("the store cannot be read");
        return out;
    }
};

// Six pairs go in, three of them scorable: one has no history, one is too short and one makes the
// loader throw. A failure must stay with its own pair, and the results must keep the order of the
// request. The expected figures are then rebuilt with the single-pair functions and compared with
// the streamed ones.
TEST(HistoryScores, EachPairIsScoredAsTheScoreboardScoresItAndPooled) {
    Loader loader;
    const std::vector<std::string> pairs{"AUSDT", "NONE", "BUSDT", "SHORT", "THROWS", "CUSDT"};
    loader.stored["AUSDT"] = walk(1, 900);
    loader.stored["BUSDT"] = walk(2, 700);
    loader.stored["CUSDT"] = walk(3, 800);
    loader.stored["SHORT"] = walk(4, 20);  // fewer candles than the slow MACD period
    const Settings s = some_rules_on();
    const HistoryScores h = score_history(pairs, std::ref(loader), s, 0.1);
    EXPECT_FALSE(loader.overlapped);
    EXPECT_EQ(loader.calls, 6);
    ASSERT_EQ(h.pairs.size(), pairs.size());
    const std::vector<std::string> problems{"", "no stored candles", "", "Empty data", "the store cannot be read", ""};
    for (size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(h.pairs[i].pair, pairs[i]);
        EXPECT_EQ(h.pairs[i].problem, problems[i]) << pairs[i];
        EXPECT_EQ(h.pairs[i].boards.size(), problems[i].empty() ? kScoreHorizons.size() : 0u) << pairs[i];
    }
    EXPECT_EQ(h.pairs_scored, 3);
    // 900 + 700 + 800: the 20 candles of the pair that was too short are not counted.
    EXPECT_EQ(h.candles, 2400);
    EXPECT_EQ(h.pairs[0].first_open, 1700000000);
    EXPECT_EQ(h.pairs[0].last_open, 1700000000 + 300 * 899);
    EXPECT_FALSE(h.cancelled);

    // A pair's boards and trades are the scoreboard's and follow_trades' of its analysis.
    RuleFlags every;
    // With every flag on, evaluate_rules gives a state series for the disabled rules as well, so
    // their rows can be compared too. The strategy's own series still comes from the analysis
    // under s, where just the chosen rules are on.
    every.fill(1);
    const HistoryCandles& a = loader.stored["AUSDT"];
    const PairAnalysis own = analyse_pair(a.candles, s, CandleShape::Sequences);
    const RuleResult all = evaluate_rules(a.candles, own.indicators, every, s.indicator_options);
    std::array<bool, kRuleCount> enabled{};
    // Settings are indexed by flag and the scoreboard by rule, and the two orders need not agree,
    // so each flag is carried over through kRuleOfFlag.
    for (size_t k = 0; k < kRuleCount; ++k) enabled[kRuleOfFlag[k]] = s.indicator[k] == 1;
    for (size_t k = 0; k < kScoreHorizons.size(); ++k) {
        SCOPED_TRACE(kScoreHorizons[k]);
        const Scoreboard want = score_signals(a.candles.closes, all.rules, own.rules.my_, enabled, kScoreHorizons[k]);
        const Scoreboard& got = h.pairs[0].boards[k];
        for (size_t r = 0; r < want.rows.size(); ++r) {
            SCOPED_TRACE(want.rows[r].name);
            EXPECT_EQ(got.rows[r].buys.count, want.rows[r].buys.count);
            EXPECT_EQ(got.rows[r].sells.hits, want.rows[r].sells.hits);
            expect_same(got.rows[r].buys.mean_change, want.rows[r].buys.mean_change, "mean");
            // Kept as bins: within half a bin (0.005 percentage points out to 100 %).
            expect_same(got.rows[r].buys.median_change, want.rows[r].buys.median_change, "median", 0.005);
            // The pool holds every pair's signals.
            int pooled = 0;
            // Pairs with a problem have no boards, so indexing theirs would run past the end of an
            // empty vector.
            for (const PairScores& p : h.pairs)
                if (!p.boards.empty()) pooled += p.boards[k].rows[r].sells.count;
            EXPECT_EQ(h.pooled[k].rows[r].sells.count, pooled);
        }
        // The last candles of a pair have no close far enough ahead to be scored against, and each
        // of the three pairs loses its own. At 24 candles ahead that leaves 2400 - 72 = 2328.
        EXPECT_EQ(h.pooled[k].baseline.buys.scored, 2400 - 3 * kScoreHorizons[k]);
    }
    const StrategyTrades trades = follow_trades(a.candles.closes, own.rules.my_, 0.1);
    EXPECT_EQ(h.pairs[0].strategy.trades, trades.trades);
    EXPECT_EQ(h.pairs[0].strategy.total_change, trades.total_change);
    // Indices 0, 2 and 5 are the scored pairs. Pooling treats each figure differently: trades are
    // summed, the total change is the plain mean over pairs, whatever their length, and the
    // drawdown is the worst of any pair.
    EXPECT_EQ(h.pooled_strategy.trades,
              h.pairs[0].strategy.trades + h.pairs[2].strategy.trades + h.pairs[5].strategy.trades);
    EXPECT_NEAR(
        h.pooled_strategy.total_change,
        (h.pairs[0].strategy.total_change + h.pairs[2].strategy.total_change + h.pairs[5].strategy.total_change) / 3,
        1e-9);
    EXPECT_EQ(h.pooled_strategy.max_drawdown,
              std::max({h.pairs[0].strategy.max_drawdown, h.pairs[2].strategy.max_drawdown,
                        h.pairs[5].strategy.max_drawdown}));
}

TEST(HistoryScores, ACancelKeepsWhatWasScored) {
    Loader loader;
    std::vector<std::string> pairs;
    for (int i = 0; i < 6; ++i) {
        pairs.push_back("P" + std::to_string(i));
        loader.stored[pairs.back()] = walk(static_cast<std::uint64_t>(i), 300);
    }
    // Set before the call, so no pair may be loaded at all. The pool must still have a board for
    // every horizon, so that code indexing it by horizon keeps working.
    std::atomic<bool> cancel{true};
    HistoryScores h = score_history(pairs, std::ref(loader), some_rules_on(), 0.1, &cancel);
    EXPECT_TRUE(h.cancelled);
    EXPECT_EQ(h.pairs_scored, 0);
    EXPECT_EQ(loader.calls, 0);
    EXPECT_EQ(h.pooled.size(), kScoreHorizons.size());
    for (const PairScores& p : h.pairs) EXPECT_EQ(p.problem, "cancelled");

    cancel = false;
    // Raises the cancel from inside the load of the third pair. P0 and P1 were loaded before it,
    // and P2 is still finished, which gives the lower bound of 3 below.
    loader.on_load = [&](const std::string& pair) {
        if (pair == "P2") cancel = true;
    };
    h = score_history(pairs, std::ref(loader), some_rules_on(), 0.1, &cancel);
    EXPECT_TRUE(h.cancelled);
    EXPECT_GE(h.pairs_scored, 3);  // P2 and any pair already loaded are finished
    EXPECT_LT(h.pairs_scored, 6);
    EXPECT_EQ(h.pairs[5].problem, "cancelled");
    // A scored pair counts with its whole history: a cancel never leaves part of one in the
    // totals.
    EXPECT_EQ(h.candles, 300 * h.pairs_scored);
}

// Splits one CSV line into its fields (quotes as RFC 4180 has them).
std::vector<std::string> csv_fields(const std::string& line) {
    // Starts with one empty field, so an empty line gives one field and n separating commas give n
    // + 1. Expects a line already cut at its CRLF, hence no line breaks inside quotes.
    std::vector<std::string> out(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        // Has to be tested before the plain quote: inside quotes, two in a row mean one literal
        // quote, and the second is skipped so that it does not end the field. "ODD,""PAIR""" thus
        // reads as ODD,"PAIR".
        if (quoted && ch == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            out.back() += '"';
            ++i;
        } else if (ch == '"') {
            quoted = !quoted;
        } else if (ch == ',' && !quoted) {
            out.emplace_back();
        } else {
            out.back() += ch;
        }
    }
    return out;
}

TEST(HistoryScores, CsvHoldsThePoolAndEveryPairQuotedProperly) {
    Loader loader;
    const std::string odd = "ODD,\"PAIR\"";
    loader.stored[odd] = walk(5, 400);
    loader.stored["BUSDT"] = walk(6, 400);
    const HistoryScores h = score_history({odd, "BUSDT", "GONE"}, std::ref(loader), some_rules_on(), 0.1);
    const std::string csv = history_csv(h);
    std::vector<std::vector<std::string>> rows;
    size_t start = 0;
    // Leaves start just behind the last CRLF, so it equals the size of the text when nothing
    // follows that.
    for (size_t end; (end = csv.find("\r\n", start)) != std::string::npos; start = end + 2)
        rows.push_back(csv_fields(csv.substr(start, end - start)));
    EXPECT_EQ(start, csv.size());  // every line ends in CRLF
    ASSERT_FALSE(rows.empty());
    const std::vector<std::string>& header = rows[0];
    EXPECT_EQ(header[0], "pair");
    EXPECT_EQ(header.back(), "problem");
    // At each horizon a scope, the pool or one pair, has a row for every rule plus one for the
    // strategy and one for all candles. The file is a header, three such scopes and a single row
    // for the pair without candles.
    const size_t per_scope = kScoreHorizons.size() * (kRuleCount + 2);
    ASSERT_EQ(rows.size(), 1 + 3 * per_scope + 1);
    for (const auto& r : rows) EXPECT_EQ(r.size(), header.size());
    EXPECT_EQ(rows[1][0], "All pairs");
    EXPECT_EQ(rows[1 + per_scope][0], odd);
    EXPECT_NE(csv.find("\"ODD,\"\"PAIR\"\"\""), std::string::npos);
    EXPECT_EQ(rows.back()[0], "GONE");
    EXPECT_EQ(rows.back().back(), "no stored candles");
    // The strategy's rows carry its trades; the pooled one-candle strategy row matches the scores.
    const auto column = [&](const std::string& name) {
        // The name must be in the header: for an unknown one this gives header.size(), one past
        // the last field of a row.
        return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    for (size_t i = 1; i < rows.size(); ++i) {
        const auto& r = rows[i];
        if (r[2].empty()) continue;  // a pair without scores
        EXPECT_EQ(r[column("trades")].empty(), r[2] != "Strategy") << r[2];
    }
    // The pool comes first, at its first horizon: the rules fill rows 1 to kRuleCount, then come
    // the strategy and, one further, the all-candles baseline read below.
    const auto& strategy = rows[1 + kRuleCount];
    ASSERT_EQ(strategy[2], "Strategy");
    EXPECT_EQ(std::stoi(strategy[column("trades")]), h.pooled_strategy.trades);
    EXPECT_EQ(std::stoi(strategy[column("buy_signals")]), h.pooled[0].rows[kRuleCount].buys.count);
    const ShareInterval ci = h.pooled[0].baseline.buys.hit_interval();
    EXPECT_NEAR(std::stod(rows[2 + kRuleCount][column("buy_hit_low95")]), ci.low, 1e-6);

    TempWorkdir dir;
    write_history_csv(h, "scores.csv");
    EXPECT_EQ(read_file("scores.csv"), csv);
    try {
        write_history_csv(h, "no such folder/scores.csv");
        ADD_FAILURE() << "written into a folder that is not there";
    } catch (const std::runtime_error& e) {
        // Searching backwards from position 0 can match at the start alone, so this is a prefix
        // test. The reason after the colon is left open and shown if the test fails.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot write no such folder/scores.csv: ", 0), 0u) << e.what();
    }
}

TEST(HistoryScores, TheTableShowsEveryHorizonWithIntervalsAndWhatWasNotScored) {
    Loader loader;
    loader.stored["AUSDT"] = walk(7, 600);
    const HistoryScores h = score_history({"AUSDT", "GONE"}, std::ref(loader), some_rules_on(), 0.1);
    const std::string text = history_table(h);
    EXPECT_EQ(text.rfind("History scores: 1 of 2 pairs, 600 candles", 0), 0u) << text;
    // The line breaks around the horizon titles tie them to whole lines, and the one in front of
    // the row names ties those to the start of a line.
    for (const char* part :
         {"\n1 candle ahead\n", "\n3 candles ahead\n", "\n24 candles ahead\n", "\nStrategy ", "\nAll candles ",
          "R2 TEMA", "(off)", "Not scored: GONE: no stored candles", "fee 0.100 % on each buy and sell"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    // The baseline's share with its interval, as the pool has it.
    const DirectionScore& up = h.pooled[0].baseline.buys;
    char share[64];
    // Built with the one-decimal format the table is expected to use, so the test compares text
    // and needs no parsing.
    std::snprintf(share, sizeof share, "%.1f [%.1f, %.1f]", up.hit_share(), up.hit_interval().low,
                  up.hit_interval().high);
    EXPECT_NE(text.find(share), std::string::npos) << share << "\n" << text;
    // Nothing to score still gives a table.
    EXPECT_NE(history_table(score_history({}, std::ref(loader), some_rules_on(), 0.1)).find("0 of 0 pairs"),
              std::string::npos);
}

}  // namespace
