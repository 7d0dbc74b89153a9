// The all-pairs scores kept from run to run: what is scored again, what stays, what goes.
#include <gtest/gtest.h>

#include <random>

#include "signals/all_pairs.h"
#include "support/random_walk.h"
#include "support/test_support.h"

namespace {

// Feeds scan runs to AllPairsScorer and looks at which pairs it scores again and which scores it
// keeps. The helpers build a run from seeded random walks: scanned() analyses one pair and
// run_of() adds the settings and the scan list. The scorer holds its scores between calls to
// update(), so the order of the runs matters. AllPairsJob is tested on top of it, handing results
// to a recording bridge.
CandleSeries walk(std::uint64_t seed, int n) {
    return random_walk(seed, n);
}

// Only the first eight flags are on, so the boards contain enabled and disabled rules and a mix-up
// between them would show.
Settings some_rules_on() {
    Settings s;
    s.indicator.fill(0);
    for (size_t k = 0; k < 8; ++k) s.indicator[k] = 1;
    return s;
}

ScannedPair scanned(const std::string& pair, std::uint64_t seed, int n, const Settings& s) {
    // The label depends on the length alone, so the same n looks like unchanged candles and n + 1
    // like a new one. The analysis has to run before the candles are moved into the result.
    CandleSeries c = walk(seed, n);
    PairAnalysis a = analyse_pair(c, s, CandleShape::Sequences);
    return {pair, "date " + std::to_string(n), std::move(c), std::move(a)};
}

ScanRunCandles run_of(const Settings& s, std::vector<std::string> list, std::vector<ScannedPair> pairs) {
    return {"1h", s.indicator, s.indicator_options, std::move(list), std::move(pairs)};
}

// Each pair's boards are the scoreboard tab's for its candles (every rule evaluated, the
// strategy of the settings), and the pool holds them all.
TEST(AllPairs, EachPairIsScoredAsTheTabScoresItAndThePoolHoldsThemAll) {
    const Settings s = some_rules_on();
    AllPairsScorer scorer;
    std::vector<ScannedPair> pairs;
    pairs.push_back(scanned("AUSDT", 1, 500, s));
    pairs.push_back(scanned("BUSDT", 2, 400, s));
    // Copied before the pairs are moved into the run, as the expected scores are computed from
    // these candles afterwards.
    const CandleSeries a = pairs[0].candles;
    const auto scores = scorer.update(run_of(s, {"AUSDT", "BUSDT"}, std::move(pairs)));
    ASSERT_EQ(scores->pairs.size(), 2u);
    // 500 candles of the first pair and 400 of the second.
    EXPECT_EQ(scores->candles, 900);
    EXPECT_EQ(scores->rescored, 2);
    EXPECT_EQ(scores->serial, 1u);

    RuleFlags every;
    // The scoreboard judges all rules, even those switched off, so the rules are evaluated with
    // every flag on. The strategy passed below still comes from own, which used the settings'
    // flags.
    every.fill(1);
    const PairAnalysis own = analyse_pair(a, s, CandleShape::Sequences);
    const RuleResult all = evaluate_rules(a, own.indicators, every, s.indicator_options);
    std::array<bool, kRuleCount> enabled{};
    // Flags and rules are numbered differently, and kRuleOfFlag gives the rule that belongs to a
    // flag. Indexing enabled by the flag number would mark the wrong rows.
    for (size_t k = 0; k < kRuleCount; ++k) enabled[kRuleOfFlag[k]] = s.indicator[k] == 1;
    for (size_t k = 0; k < kScoreHorizons.size(); ++k) {
        SCOPED_TRACE(kScoreHorizons[k]);
        const Scoreboard want = score_signals(a.closes, all.rules, own.rules.my_, enabled, kScoreHorizons[k]);
        const Scoreboard& got = scores->pairs[0].boards[k];
        for (size_t r = 0; r < want.rows.size(); ++r) {
            EXPECT_EQ(got.rows[r].buys.count, want.rows[r].buys.count) << r;
            EXPECT_EQ(got.rows[r].sells.hits, want.rows[r].sells.hits) << r;
            EXPECT_EQ(got.rows[r].enabled, want.rows[r].enabled) << r;
        }
        for (size_t r = 0; r < want.rows.size(); ++r) {
            // The pool is the plain sum over the pairs, for each horizon and rule.
            const int pooled =
                scores->pairs[0].boards[k].rows[r].buys.count + scores->pairs[1].boards[k].rows[r].buys.count;
            EXPECT_EQ(scores->pooled[k].rows[r].buys.count, pooled) << r;
        }
    }
}

TEST(AllPairs, OnlyNewCandlesAndNewSettingsAreScoredAgain) {
    Settings s = some_rules_on();
    AllPairsScorer scorer;
    const std::vector<std::string> list{"AUSDT", "BUSDT", "CUSDT"};
    auto three = [&](int a_candles) {
        std::vector<ScannedPair> p;
        p.push_back(scanned("AUSDT", 1, a_candles, s));
        p.push_back(scanned("BUSDT", 2, 400, s));
        p.push_back(scanned("CUSDT", 3, 300, s));
        return p;
    };
    struct Step {
        const char* what;
        // The runs are built only when their step is reached, so a change to s in a late step does
        // not affect the earlier ones.
        std::function<ScanRunCandles()> run;
        int rescored;
        std::vector<std::string> shown;
    };
    // The steps share one scorer, and each expectation depends on those before it. In the fourth
    // step only BUSDT arrives, with 401 candles: one pair is scored and the other two stay. When
    // the list shrinks to CUSDT and AUSDT, nothing is scored again, BUSDT disappears and the order
    // follows the new list.
    const Step steps[] = {
        {"the first run", [&] { return run_of(s, list, three(500)); }, 3, list},
        {"the same candles", [&] { return run_of(s, list, three(500)); }, 0, list},
        {"a new candle of one pair", [&] { return run_of(s, list, three(501)); }, 1, list},
        {"a run that reached one pair keeps the others' scores",
         [&] {
             std::vector<ScannedPair> p;
             p.push_back(scanned("BUSDT", 2, 401, s));
             return run_of(s, list, std::move(p));
         },
         1, list},
        {"a pair left the scan list",
         [&] {
             return run_of(s, {"CUSDT", "AUSDT"}, three(501));
         },
         0,
         {"CUSDT", "AUSDT"}},
        {"a pair whose candles cannot be analysed is left out",
         [&] {
             std::vector<ScannedPair> p = three(501);
             // One value short, the RSI no longer matches the candles, so this pair cannot be
             // scored.
             p[2].analysis.indicators.rsi.pop_back();
             // The changed name marks the candles as new. With the old name the scores already
             // held would be reused and the damaged analysis would go unnoticed.
             p[2].newest = "other";
             return run_of(s, {"CUSDT", "AUSDT"}, std::move(p));
         },
         0,
         {"AUSDT"}},
        {"other flags score every pair again",
         [&] {
             // Changes the captured settings, so kept scores no longer apply although the candles
             // are the same. Both listed pairs are scored again.
             s.indicator.fill(1);
             return run_of(s, {"CUSDT", "AUSDT"}, three(501));
         },
         2,
         {"CUSDT", "AUSDT"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const auto scores = scorer.update(step.run());
        EXPECT_EQ(scores->rescored, step.rescored);
        std::vector<std::string> shown;
        for (const PairScoreboards& p : scores->pairs) shown.push_back(p.pair);
        EXPECT_EQ(shown, step.shown);
    }
}

TEST(AllPairs, TheJobHandsTheScoresToTheBridge) {
    auto bridge = std::make_shared<RecordingBridge>();
    set_gui_bridge(bridge);
    const Settings s = some_rules_on();
    {
        AllPairsJob job;
        for (int n : {300, 301}) {
            std::vector<ScannedPair> p;
            p.push_back(scanned("AUSDT", 1, n, s));
            job.hand_over(run_of(s, {"AUSDT"}, std::move(p)));
            // Waiting after each hand-over keeps the two runs apart, so exactly two scorings and
            // two deliveries can be expected.
            job.wait_idle();
        }
        EXPECT_EQ(job.scorings(), 2);
    }
    // The job has been destroyed at the end of the block above, so no work of its own can still
    // reach for the bridge when it is removed.
    set_gui_bridge(nullptr);
    const auto shown = bridge->all_pairs();
    ASSERT_EQ(shown.size(), 2u);
    // The serial counts on within one job: the second delivery carries 2.
    EXPECT_EQ(shown[1]->serial, 2u);
    EXPECT_EQ(shown[1]->candles, 301);
}

// The sources have an order of preference: the open time of the last exchange row, then the last
// date, then the given fallback. Each step adds a better source while the weaker ones stay in
// place, so the change of result proves the order.
TEST(AllPairs, TheNewestCandleIsNamedByTheCandlesThemselves) {
    CandleSeries c;
    EXPECT_EQ(newest_candle_name(c, "span 7"), "span 7");
    c.dates = {"2024-01-01 00:00", "2024-01-01 01:00"};
    EXPECT_EQ(newest_candle_name(c, "span 7"), "date 2024-01-01 01:00");
    c.exchange_rows = {{"1700000000000", "1", "2", "0.5", "1.5", "9"}};
    EXPECT_EQ(newest_candle_name(c, "span 7"), "open 1700000000000");
}

}  // namespace
