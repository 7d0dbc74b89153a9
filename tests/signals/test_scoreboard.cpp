// The scoreboard on hand-made candles whose signals and later closes are worked out
// by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "signals/scoreboard.h"

namespace {

struct Expect {
    int signals, scored, hits, flats;
    double hit_share, mean, median;  // NaN: none
};

void expect_score(const DirectionScore& got, const Expect& want, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(got.count, want.signals);
    EXPECT_EQ(got.scored, want.scored);
    EXPECT_EQ(got.hits, want.hits);
    EXPECT_EQ(got.flats, want.flats);
    for (const auto& [g, w] : {std::pair{got.hit_share(), want.hit_share}, std::pair{got.mean_change, want.mean},
                               std::pair{got.median_change, want.median}}) {
        if (std::isnan(w))
            EXPECT_TRUE(std::isnan(g)) << g;
        else
            EXPECT_NEAR(g, w, 1e-9);
    }
}

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

std::array<SignalSeries, kRuleCount> only_r1(SignalSeries r1) {
    std::array<SignalSeries, kRuleCount> rules;
    for (auto& r : rules) r.assign(r1.size(), 0);
    rules[0] = std::move(r1);
    return rules;
}

TEST(Scoreboard, WorkedCases) {
    struct Case {
        const char* what;
        std::vector<double> closes;
        SignalSeries r1;
        int horizon;
        Expect buys, sells, base_up, base_down;
    };
    const double up10 = 10, down10 = (99.0 - 110) / 110 * 100, jump = (120.0 - 99) / 99 * 100, fall = -50;
    const Case cases[] = {
        // Turns at candles 1 (buy), 3 (sell) and 5 (buy, too near the end); candle 4 repeats the sell.
        {"one candle ahead",
         {100, 110, 99, 99, 120, 60},
         {0, 1, 0, -1, -1, 1},
         1,
         {2, 1, 0, 0, 0, down10, down10},
         {1, 1, 0, 0, 0, jump, jump},
         // all five changes: +10, -10, 0 (flat), +21.2, -50
         {5, 5, 2, 1, 50, (up10 + down10 + jump + fall) / 5, 0},
         {5, 5, 2, 1, 50, (up10 + down10 + jump + fall) / 5, 0}},
        {"three candles ahead",
         {100, 110, 99, 99, 120, 60},
         {0, 1, 0, -1, -1, 1},
         3,
         {2, 1, 1, 0, 100, (120.0 - 110) / 110 * 100, (120.0 - 110) / 110 * 100},
         {1, 0, 0, 0, NaN, NaN, NaN},
         // -1 %, +9.09 %, -39.4 %: an even count would average the middle two; here the middle is -1
         {3, 3, 1, 0, 100.0 / 3, (-1 + 100.0 / 11 + (60.0 - 99) / 99 * 100) / 3, -1},
         {3, 3, 2, 0, 200.0 / 3, (-1 + 100.0 / 11 + (60.0 - 99) / 99 * 100) / 3, -1}},
        {"a flat series: neither hit nor miss",
         {50, 50, 50, 50},
         {0, 1, -1, 0},
         1,
         {1, 1, 0, 1, NaN, 0, 0},
         {1, 1, 0, 1, NaN, 0, 0},
         {3, 3, 0, 3, NaN, 0, 0},
         {3, 3, 0, 3, NaN, 0, 0}},
        {"fewer candles than the horizon",
         {10, 11, 12},
         {0, 1, 1},
         6,
         {1, 0, 0, 0, NaN, NaN, NaN},
         {0, 0, 0, 0, NaN, NaN, NaN},
         {0, 0, 0, 0, NaN, NaN, NaN},
         {0, 0, 0, 0, NaN, NaN, NaN}},
        // A stretch without values at the start scores nothing.
        {"missing closes at the start",
         {NaN, NaN, 100, 110, 99, 108.9},
         {0, 0, 0, 1, 0, 0},
         1,
         {1, 1, 0, 0, 0, down10, down10},
         {0, 0, 0, 0, NaN, NaN, NaN},
         {3, 3, 2, 0, 200.0 / 3, (up10 + down10 + 10) / 3, 10},
         {3, 3, 1, 0, 100.0 / 3, (up10 + down10 + 10) / 3, 10}},
        // An even count: the median is the mean of the middle two.
        {"a signal at the first candle is no turn",
         {100, 200, 300},
         {1, 1, -1},
         1,
         {0, 0, 0, 0, NaN, NaN, NaN},
         {1, 0, 0, 0, NaN, NaN, NaN},
         {2, 2, 2, 0, 100, 75, 75},
         {2, 2, 0, 0, 0, 75, 75}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<bool, kRuleCount> enabled{};
        enabled[0] = true;
        const Scoreboard b = score_signals(c.closes, only_r1(c.r1), c.r1, enabled, c.horizon);
        ASSERT_EQ(b.rows.size(), kRuleCount + 1);
        EXPECT_EQ(b.horizon, c.horizon);
        expect_score(b.rows[0].buys, c.buys, "R1 buys");
        expect_score(b.rows[0].sells, c.sells, "R1 sells");
        expect_score(b.rows[kRuleCount].buys, c.buys, "strategy buys");  // the same series as the strategy
        expect_score(b.baseline.buys, c.base_up, "baseline up");
        expect_score(b.baseline.sells, c.base_down, "baseline down");
        expect_score(b.rows[1].buys, {0, 0, 0, 0, NaN, NaN, NaN}, "a rule without signals");
    }
}

TEST(Scoreboard, RowsAreNamedAsReportsNameThemAndShowWhatIsSwitchedOff) {
    std::array<bool, kRuleCount> enabled{};
    enabled[2] = true;
    const Scoreboard b = score_signals({1, 2}, only_r1({0, 0}), {0, 0}, enabled, 1);
    EXPECT_EQ(b.rows[0].name, "R1 SMA cross over");
    EXPECT_EQ(b.rows[2].name, "R3 Bollinger band violation");
    EXPECT_EQ(b.rows[15].name, "R16 Stoch Signal");
    EXPECT_EQ(b.rows[16].name, "Strategy");
    EXPECT_EQ(b.baseline.name, "All candles");
    EXPECT_FALSE(b.rows[0].enabled);
    EXPECT_TRUE(b.rows[2].enabled);
    EXPECT_TRUE(b.rows[16].enabled);
}

TEST(Scoreboard, FollowingTheMarkersAgainstTheCandlesOwnChange) {
    const std::vector<double> closes{100, 110, 121, 110, 99, 108.9};
    // In from the buy at candle 1 to the sell at candle 3, then out.
    const std::vector<double> curve = follow_markers(closes, {0, 1, 1, -1, -1, 0});
    const std::vector<double> want{0, 0, 10, 0, 0, 0};
    ASSERT_EQ(curve.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(curve[i], want[i], 1e-9) << i;
    const std::vector<double> own = own_change(closes);
    const std::vector<double> own_want{0, 10, 21, 10, -1, 8.9};
    for (size_t i = 0; i < own_want.size(); ++i) EXPECT_NEAR(own[i], own_want[i], 1e-9) << i;
    EXPECT_TRUE(std::isnan(own_change({NaN, 5})[0]));
    EXPECT_EQ(own_change({NaN, 5})[1], 0);
}

TEST(Scoreboard, SnapshotHoldsEveryHorizon) {
    const std::vector<double> closes{100, 110, 99, 99, 120, 60};
    const SignalSeries r1{0, 1, 0, -1, -1, 1};
    std::array<bool, kRuleCount> enabled{};
    const ScoreboardSnapshot s =
        make_scoreboard_snapshot("ETHUSDT", "1h", {1, 2, 3, 4, 5, 6}, closes, only_r1(r1), r1, enabled);
    ASSERT_EQ(s.boards.size(), kScoreHorizons.size());
    for (size_t k = 0; k < kScoreHorizons.size(); ++k) EXPECT_EQ(s.boards[k].horizon, kScoreHorizons[k]);
    EXPECT_EQ(s.strategy_curve.size(), closes.size());
    EXPECT_EQ(s.hold_curve.size(), closes.size());
}

}  // namespace
