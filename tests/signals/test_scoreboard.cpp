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

namespace {

// Newcombe (1998), "Two-sided confidence intervals for the single proportion", Table I,
// the score method without continuity correction, to four decimals.
TEST(ScoreboardShares, WilsonIntervalsMatchPublishedValues) {
    struct Case {
        std::int64_t hits, trials;
        double low, high;  // fractions
    };
    const Case cases[] = {
        {81, 263, 0.2553, 0.3662}, {15, 148, 0.0624, 0.1605},    {0, 20, 0.0000, 0.1611},
        {1, 29, 0.0061, 0.1718},   {29, 29, 1 - 0.1170, 1.0000},  // the mirror of 0/29 (upper bound 0.1170)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.hits << " of " << c.trials);
        const ShareInterval ci = wilson_interval(c.hits, c.trials);
        EXPECT_NEAR(ci.low, c.low * 100, 0.005);
        EXPECT_NEAR(ci.high, c.high * 100, 0.005);
        EXPECT_GE(ci.low, 0);
        EXPECT_LE(ci.high, 100);
    }
    for (const auto& [hits, trials] : {std::pair<std::int64_t, std::int64_t>{0, 0}, {5, 4}, {-1, 3}}) {
        const ShareInterval none = wilson_interval(hits, trials);
        EXPECT_TRUE(std::isnan(none.low) && std::isnan(none.high)) << hits << " of " << trials;
    }
    // A signal's interval counts hits against misses: flat ones are neither.
    DirectionScore d;
    d.scored = 30;
    d.hits = 81 - 60;  // 21 hits, 4 flats, 5 misses: 21 of 26
    d.flats = 4;
    const ShareInterval ci = d.hit_interval(), want = wilson_interval(21, 26);
    EXPECT_EQ(ci.low, want.low);
    EXPECT_EQ(ci.high, want.high);
    EXPECT_TRUE(std::isnan(DirectionScore{}.hit_interval().low));
}

// Two pairs pooled, worked by hand: the turns, hits, flats, means and medians are
// those of all the signals together, and the baseline holds every candle of both.
TEST(ScoreboardPool, PoolsPairsAsOneSetOfSignals) {
    const std::vector<double> a{100, 110, 99, 99, 120, 60}, b{50, 55, 55, 44};
    const SignalSeries ra{0, 1, 0, -1, -1, 1}, rb{0, 1, -1, 1};
    std::array<bool, kRuleCount> enabled{};
    enabled[0] = true;
    for (ChangePrecision precision : {ChangePrecision::Exact, ChangePrecision::Compact}) {
        SCOPED_TRACE(precision == ChangePrecision::Exact ? "exact" : "compact");
        // Merged into a compact pool, changes are binned: a median is then within half a
        // bin (0.005 percentage points between 10 % and 100 %) of the true one.
        const double tolerance = 1e-9, median_tolerance = precision == ChangePrecision::Exact ? 1e-9 : 0.005;
        ScorePool first(1, precision), second(1, precision);
        first.add(a, only_r1(ra), ra);
        second.add(b, only_r1(rb), rb);
        first.merge(second);
        EXPECT_EQ(first.candles(), 10);
        const Scoreboard pooled = first.board(enabled);
        const double jump = (120.0 - 99) / 99 * 100;
        // Buys: -10 % (A) and a flat 0 (B) scored, one each too near the end.
        const DirectionScore& buys = pooled.rows[0].buys;
        EXPECT_EQ(buys.count, 4);
        EXPECT_EQ(buys.scored, 2);
        EXPECT_EQ(buys.hits, 0);
        EXPECT_EQ(buys.flats, 1);
        EXPECT_EQ(buys.hit_share(), 0);
        EXPECT_NEAR(buys.mean_change, (-10.0 + 0) / 2, tolerance);
        EXPECT_NEAR(buys.median_change, -5, median_tolerance);
        // Sells: +21.2 % (A, a miss) and -20 % (B, a hit).
        const DirectionScore& sells = pooled.rows[0].sells;
        EXPECT_EQ(sells.count, 2);
        EXPECT_EQ(sells.hits, 1);
        EXPECT_EQ(sells.hit_share(), 50);
        EXPECT_NEAR(sells.mean_change, (jump - 20) / 2, tolerance);
        EXPECT_NEAR(sells.median_change, (jump - 20) / 2, median_tolerance);
        // Every candle: +10, -10, 0, +21.2, -50 and +10, 0, -20.
        const DirectionScore& up = pooled.baseline.buys;
        EXPECT_EQ(up.scored, 8);
        EXPECT_EQ(up.hits, 3);
        EXPECT_EQ(up.flats, 2);
        EXPECT_EQ(pooled.baseline.sells.hits, 3);
        EXPECT_NEAR(up.mean_change, (10 - 10 + 0 + jump - 50 + 10 + 0 - 20) / 8, tolerance);
        EXPECT_NEAR(up.median_change, 0, median_tolerance);
    }
}

// Changes of every size merged into a compact pool: each median lies within half a
// bin of the exact one (bins 0.0001 percentage points wide within 1 %, 0.001 within
// 10 %, 0.01 within 100 %, 0.1 within 1000 %; beyond, the median reads 1000 %).
TEST(ScoreboardPool, CompactMediansStayWithinHalfABin) {
    struct Case {
        const char* what;
        double scale;  // of the changes, in percent
        double half_bin;
    };
    const Case cases[] = {
        {"small changes", 0.4, 0.00005},
        {"changes of a few percent", 4, 0.0005},
        {"changes of tens of percent", 40, 0.005},
        {"changes of hundreds of percent", 400, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Closes whose one-candle changes are spread over +-scale, with many flat ones.
        std::vector<double> closes{100};
        for (int i = 1; i < 301; ++i) {
            const double change = i % 7 == 0 ? 0 : c.scale * std::sin(i * 1.7) * (i % 2 ? 1 : 0.37);
            closes.push_back(closes.back() * (1 + change / 100));
        }
        const SignalSeries none(closes.size(), 0);
        ScorePool exact(1), half(1, ChangePrecision::Compact), compact(1, ChangePrecision::Compact);
        exact.add(closes, only_r1(none), none);
        half.add(closes, only_r1(none), none);
        compact.merge(half);
        compact.merge(half);  // every change twice: the same median
        const double want = exact.board({}).baseline.buys.median_change;
        const double got = compact.board({}).baseline.buys.median_change;
        EXPECT_NEAR(got, want, c.half_bin + 1e-9) << want;
    }
    // Beyond the last band: the median reads the band's reach.
    ScorePool big(1, ChangePrecision::Compact), into(1, ChangePrecision::Compact);
    const std::vector<double> soaring{1, 100, 10000, 1000000};
    big.add(soaring, only_r1(SignalSeries(4, 0)), SignalSeries(4, 0));
    into.merge(big);
    EXPECT_EQ(into.board({}).baseline.buys.median_change, 1000);
    EXPECT_NEAR(into.board({}).baseline.buys.mean_change, 9900, 1e-9);  // means stay exact
}

// With open times, a change across a gap (or a doubled candle) is no change of H candles.
TEST(ScoreboardPool, OpenTimesKeepChangesAcrossGapsOut) {
    struct Case {
        const char* what;
        std::vector<std::int64_t> times;
        int horizon, scored;
    };
    const std::vector<double> closes{100, 110, 121, 133.1, 146.41};
    const Case cases[] = {
        {"no times", {}, 1, 4},
        {"evenly spaced", {0, 300, 600, 900, 1200}, 1, 4},
        {"a gap after candle 1", {0, 300, 900, 1200, 1500}, 1, 3},
        {"a gap, two ahead", {0, 300, 900, 1200, 1500}, 2, 1},  // only 2 -> 4 spans two steps
        {"a doubled candle", {0, 300, 300, 600, 900}, 1, 3},
        {"times of another length are not used", {0, 300}, 1, 4},
    };
    const SignalSeries none(closes.size(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScorePool pool(c.horizon);
        pool.add(closes, only_r1(none), none, c.times);
        const Scoreboard b = pool.board({});
        EXPECT_EQ(b.baseline.buys.scored, c.scored);
        EXPECT_NEAR(b.baseline.buys.median_change, c.horizon == 1 ? 10 : 21, 1e-9);
    }
}

}  // namespace
