#include <gtest/gtest.h>

#include <cmath>

#include "patterns/pattern_matcher.h"

namespace {

// Closes shaped like `t` (offset + scale * t), followed by the still-open candle,
// which the matcher leaves out of the window.
std::vector<double> closes_like(const Template& t, double offset = 100, double scale = 10) {
    std::vector<double> out;
    for (double v : t) out.push_back(offset + scale * v);
    out.push_back(1e6);
    return out;
}

std::vector<double> without_newest(std::vector<double> closes) {
    closes.pop_back();
    return closes;
}

const TemplateBank& bank() {
    return template_bank();
}

Template first_of_length(const std::vector<Template>& list, size_t len) {
    for (const auto& t : list)
        if (t.size() == len) return t;
    return {};
}

Template mirrored(Template t) {
    for (double& v : t) v = 1 - v;
    return t;
}

}  // namespace

TEST(UnitCoMaker, ScalesToKAndCorrelates) {
    const std::vector<double> a = {1, 2, 3, 4};
    const auto up = unit_co_maker(a, {10, 20, 30, 40}, 1);
    EXPECT_NEAR(up.co, 1, 1e-12);
    EXPECT_EQ(up.aa, (std::vector<double>{0.25, 0.5, 0.75, 1}));
    EXPECT_EQ(up.bb, (std::vector<double>{0.25, 0.5, 0.75, 1}));
    EXPECT_NEAR(unit_co_maker(a, {4, 3, 2, 1}, 1).co, -1, 1e-12);
    EXPECT_DOUBLE_EQ(unit_co_maker(a, {5, 5, 5, 5}, 2).bb[0], 2);
    EXPECT_TRUE(std::isnan(unit_co_maker(a, {5, 5, 5, 5}, 1).co));
    EXPECT_TRUE(std::isnan(unit_co_maker({2, 2, 2, 2}, a, 1).co));
    // Clipped: never above 1 however the rounding falls.
    const auto t = double_top(12, 12, 1, 1);
    EXPECT_LE(unit_co_maker(t, without_newest(closes_like(t)), 1).co, 1.0);
}

TEST(PointMaker, SegmentsLeaveOutTheCutPositions) {
    // L = 21: halves at 10; thirds cut at 7 and 14, which belong to no segment.
    std::vector<double> a(21);
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<double>(i % 7);
    a[7] = 100;
    a[14] = -100;
    const auto three = point_maker(a, 3);
    EXPECT_EQ(three.maxima, (std::vector<double>{6, 6, 6}));
    EXPECT_EQ(three.minima, (std::vector<double>{0, 1, 1}));
    const auto two = point_maker(a, 2);
    EXPECT_EQ(two.maxima, (std::vector<double>{100, 6}));
    EXPECT_EQ(two.minima, (std::vector<double>{0, -100}));
    // L = 23: the first half has 12 values.
    std::vector<double> b(23, 0);
    b[11] = 5;
    EXPECT_EQ(point_maker(b, 2).maxima, (std::vector<double>{5, 0}));
}

TEST(PatternMatcher, WindowShapedLikeATemplateScoresOne) {
    const auto closes = closes_like(double_top(12, 12, 1, 1));
    const auto matches = pattern_matches(closes, bank(), {"double_top"}, 0.65, 24);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].name, "double_top");
    EXPECT_EQ(matches[0].window, 24);
    EXPECT_NEAR(matches[0].resemblance, 1, 1e-12);
    EXPECT_EQ(round_half_even(100 * matches[0].resemblance), 100);
}

TEST(PatternMatcher, WindowIsTheClosesBeforeTheNewest) {
    auto closes = closes_like(double_top(12, 12, 1, 1));
    closes.insert(closes.begin(), {5, 900, 7});  // older closes outside the window change nothing
    EXPECT_EQ(pattern_matches(closes, bank(), {"double_top"}, 0.65, 24).size(), 1u);
    // The same shape one candle earlier no longer lines up.
    closes.push_back(100);
    EXPECT_TRUE(pattern_matches(closes, bank(), {"double_top"}, 0.65, 24).empty());
}

TEST(PatternMatcher, NothingToReport) {
    const std::vector<double> flat(60, 100);
    for (int w : {21, 24, 36}) {
        EXPECT_TRUE(pattern_matches(flat, bank(), kPatternNames, 0.65, w).empty()) << w;
        for (size_t i = 0; i < kPatternNames.size(); ++i)
            EXPECT_EQ(pattern_resemblance(kPatternNames[i], bank()[i], std::vector<double>(w, 100), 0.65), 0);
    }
    // Window lengths without any template, a close series too short for the window,
    // no selection, a name the matcher does not know.
    std::vector<double> wave(120);
    for (size_t i = 0; i < wave.size(); ++i) wave[i] = 100 + 10 * std::sin(0.3 * static_cast<double>(i));
    for (int w : {61, 71, 79, 89, 97}) EXPECT_TRUE(pattern_matches(wave, bank(), kPatternNames, 0.0, w).empty());
    const auto dt = closes_like(double_top(12, 12, 1, 1));
    EXPECT_TRUE(
        pattern_matches(std::vector<double>(dt.begin() + 1, dt.end()), bank(), kPatternNames, 0.65, 24).empty());
    EXPECT_TRUE(pattern_matches(dt, bank(), {}, 0.65, 24).empty());
    EXPECT_TRUE(pattern_matches(dt, bank(), {"wedge"}, 0.65, 24).empty());
}

TEST(PatternMatcher, WindowBelowTwentyOneIsRaised) {
    // The only flag template of length 21; its own shape keeps 0.5.
    const auto closes = closes_like(first_of_length(bank()[6], 21));
    for (int w : {0, 15, 20, 21}) {
        const auto m = pattern_matches(closes, bank(), {"flag"}, 0.4, w);
        ASSERT_EQ(m.size(), 1u) << w;
        EXPECT_EQ(m[0].window, 21);
    }
}

TEST(PatternMatcher, CorrelationEqualToTheMinimumIsNeitherPenalisedNorReported) {
    std::vector<double> window(21);
    for (size_t i = 0; i < window.size(); ++i)
        window[i] = 100 + static_cast<double>(i) + 8 * std::sin(static_cast<double>(i));
    const double co = unit_co_maker(first_of_length(bank()[6], 21), window, 1).co;
    ASSERT_FALSE(std::isnan(co));
    ASSERT_GT(co, 0.1);
    EXPECT_EQ(pattern_resemblance("flag", bank()[6], window, co), co);
    EXPECT_LE(pattern_resemblance("flag", bank()[6], window, std::nextafter(co, 0.0)), co - 0.1 + 1e-12);

    auto closes = window;
    closes.push_back(1);
    EXPECT_TRUE(pattern_matches(closes, bank(), {"flag"}, co, 21).empty());
}

TEST(PatternMatcher, FlagsNeverReachNinety) {
    for (const char* name : {"flag", "inv_flag", "flag2", "inv_flag2"}) {
        const int index = pattern_index(name);
        for (const auto& t : bank()[index]) {
            if (t.size() != 24) continue;
            const auto closes = closes_like(t, 200);
            EXPECT_LE(pattern_resemblance(name, bank()[index], without_newest(closes), 0.65), 0.9 + 1e-12) << name;
            EXPECT_TRUE(pattern_matches(closes, bank(), {name}, 0.9, 24).empty()) << name;
        }
    }
}

TEST(PatternMatcher, EqualPeaksRule) {
    // Two arches whose tops differ by about 1.5 %, 3 % and 0.5 % of the highest close.
    struct Case {
        double second_top;
        double lost;  // negative: 20 x the spread of the tops
    };
    const Case cases[] = {{0.985, 0.1}, {0.97, 0.5}, {0.995, -1}};
    const Template dt = double_top(12, 12, 1, 1);
    for (const auto& c : cases) {
        auto t = dt;
        for (size_t i = 12; i < 24; ++i) t[i] *= c.second_top;
        const auto window = without_newest(closes_like(t, 0, 100));
        const auto [co, aa, bb] = unit_co_maker(dt, window, 1);
        const auto tops = point_maker(bb, 2).maxima;
        const double lost = c.lost < 0 ? 20 * std::fabs(tops[0] - tops[1]) / 2 : c.lost;
        EXPECT_NEAR(pattern_resemblance("double_top", {dt}, window, 0.65), co - lost, 1e-12) << c.second_top;
        // The bottoms read their minima: the same spread upside down.
        const auto low = without_newest(closes_like(mirrored(t), 1, 100));
        const auto [co_low, aa_low, bb_low] = unit_co_maker(mirrored(dt), low, 1);
        EXPECT_GT(pattern_resemblance("double_bottom", {mirrored(dt)}, low, 0.65), co_low - 0.5 - 1e-12);
        EXPECT_LT(pattern_resemblance("double_bottom", {mirrored(dt)}, low, 0.65), co_low) << c.second_top;
    }
}

TEST(PatternMatcher, HeadRules) {
    struct Case {
        const char* name;
        Template shape;
        double want;
    };
    const auto hs = [](double k1, double k2, double k3) { return head_and_shoulder(8, 8, 8, k1, k2, k3); };
    const Case cases[] = {
        {"head_and_shoulder", hs(1, 1.5, 1), 1},
        {"head_and_shoulder", hs(1, 1.5, 1.7), 0.9},
        {"head_and_shoulder", hs(1, 0.5, 1), 0.5},
        {"inv_head_and_shoulder", mirrored(hs(1, 1.5, 1)), 1},
        {"inv_head_and_shoulder", mirrored(hs(1.7, 1.5, 1)), 0.9},
        {"inv_head_and_shoulder", mirrored(hs(1, 0.5, 1)), 0.5},
    };
    for (const auto& c : cases) {
        const auto window = without_newest(closes_like(c.shape, 100, 10));
        EXPECT_NEAR(pattern_resemblance(c.name, {c.shape}, window, 0.65), c.want, 1e-12) << c.name << " " << c.want;
    }
}

TEST(PatternMatcher, FlagRule) {
    // A flag whose second half stays in the upper half of the range loses only 0.1.
    const Template flag = flag_1(12, 12, 3, 1);
    Template raised = flag;
    for (size_t i = 12; i < raised.size(); ++i) raised[i] += 1.6;
    const auto window = without_newest(closes_like(raised));
    const double co = unit_co_maker(flag, window, 1).co;
    ASSERT_GT(co, 0.65);
    EXPECT_NEAR(pattern_resemblance("flag", {flag}, window, 0.65), co - 0.1, 1e-12);
    // Its own shape dips below the middle of the range and loses 0.5.
    EXPECT_NEAR(pattern_resemblance("flag", {flag}, without_newest(closes_like(flag)), 0.65), 0.5, 1e-12);
    // The inverse flags test the highs of the mirrored window.
    const auto low = without_newest(closes_like(mirrored(raised), 100));
    const double co_low = unit_co_maker(mirrored(flag), low, 1).co;
    ASSERT_GT(co_low, 0.65);
    EXPECT_NEAR(pattern_resemblance("inv_flag", {mirrored(flag)}, low, 0.65), co_low - 0.1, 1e-12);
}

TEST(PatternMatcher, TiesAreReportedInSelectionOrder) {
    // Both flag names read their own list; give them the same template.
    TemplateBank tied(10);
    tied[6] = tied[8] = {flag_1(11, 10, 3, 1)};
    const auto closes = closes_like(flag_1(11, 10, 3, 1));
    const auto m = pattern_matches(closes, tied, {"flag2", "flag", "double_top"}, 0.4, 21);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].name, "flag2");
    EXPECT_EQ(m[1].name, "flag");
    EXPECT_EQ(m[0].resemblance, m[1].resemblance);
    // Only the best name is reported when the others trail.
    const auto best = pattern_matches(closes_like(double_top(12, 12, 1, 1)), bank(), kPatternNames, 0.65, 24);
    ASSERT_EQ(best.size(), 1u);
    EXPECT_EQ(best[0].name, "double_top");
}
