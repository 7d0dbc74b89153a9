/*
 * Pins the pattern template generators and the bank assembled from them to hand-worked numbers.
 * The first cases check rounding and the angle sequences, the next ones the flag, shoulder and
 * double shapes made of such sequences, and the rest the ten lists of a trained bank by size,
 * order and template length. Training cases read one shared bank, while the last case compares it
 * with the program-wide one. Expected lengths depend on halves rounding to the even integer, so a
 * change in rounding moves counts throughout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numbers>
#include <set>

#include "patterns/template_bank.h"

namespace {

constexpr double kPi = std::numbers::pi;

// The size check is fatal only inside this helper: on a mismatch it returns before indexing, and
// the calling test carries on with its next statement.
void expect_values(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << "at " << i;
}

size_t count_of_length(const std::vector<Template>& list, size_t len) {
    return std::count_if(list.begin(), list.end(), [len](const Template& t) { return t.size() == len; });
}

// Trains on the first call and hands the same object to later callers, so cases share one training
// run and must treat the bank as read-only.
const TemplateBank& bank() {
    static const TemplateBank b = Training(15, 100);
    return b;
}

}  // namespace

TEST(RoundHalfEven, TiesGoToTheEvenInteger) {
    const std::pair<double, long> cases[] = {{2.5, 2}, {3.5, 4}, {7.5, 8}, {10.5, 10}, {0.5, 0}, {2.4, 2}, {2.6, 3}};
    for (auto [x, want] : cases) EXPECT_EQ(round_half_even(x), want) << x;
}

TEST(IndexSequences, EvenSpacingAndTriangles) {
    expect_values(pi_index(2, 0, kPi), {0, kPi});
    expect_values(pi_index(5, 0, kPi), {0, kPi / 4, kPi / 2, 3 * kPi / 4, kPi});
    // An even count repeats the peak because the two halves mirror each other: 4 points give 0,
    // pi, pi, 0, while 5 points reach pi once, in the middle.
    expect_values(angle_index(4, 0, kPi), {0, kPi, kPi, 0});
    expect_values(angle_index(5, 0, kPi), {0, kPi / 2, kPi, kPi / 2, 0});
    expect_values(angle_index(6, 0, kPi), {0, kPi / 2, kPi, kPi, kPi / 2, 0});
    expect_values(angle_index(5, kPi, 0), {kPi, kPi / 2, 0, kPi / 2, kPi});
}

TEST(FlagShapes, SecondPartRestartsFromPiOrStaysFlat) {
    // The first five points climb from 0 to 3 pi in steps of 3 pi / 4. The second part starts
    // again at pi and ends at 2 pi in steps of pi / 4.
    expect_values(flag_1(5, 5, 3, 1), {0, 3 * kPi / 4, 3 * kPi / 2, 9 * kPi / 4, 3 * kPi, kPi, 5 * kPi / 4, 3 * kPi / 2,
                                       7 * kPi / 4, 2 * kPi});
    const auto inv = inv_flag_1(5, 5, 3, 1);
    const auto flag = flag_1(5, 5, 3, 1);
    ASSERT_EQ(inv.size(), flag.size());
    for (size_t i = 0; i < inv.size(); ++i) EXPECT_DOUBLE_EQ(inv[i], 1 - flag[i]);

    const auto f2 = flag_2(5, 5, 3, 1);
    const auto i2 = inv_flag_2(5, 5, 3, 1);
    ASSERT_EQ(f2.size(), 10u);
    ASSERT_EQ(i2.size(), 10u);
    for (size_t i = 5; i < 10; ++i) {
        EXPECT_DOUBLE_EQ(f2[i], kPi);
        EXPECT_DOUBLE_EQ(i2[i], 1 - kPi);
    }
    EXPECT_NEAR(f2[4], 3 * kPi, 1e-12);
}

TEST(ShapeGenerators, ValuesFollowTheirIndexSequences) {
    const auto hs = head_and_shoulder(5, 5, 5, 1, 1.5, 0.9);
    const auto r_hs = r_head_and_shoulder(5, 5, 5, 1, 1.5, 0.9);
    const auto hs_tri = head_and_shoulder_triangular(4, 5, 4, 1, 1.3, 1);
    const auto r_tri = r_head_and_shoulder_triangular(4, 5, 4, 1, 1.3, 1);
    ASSERT_EQ(hs.size(), 15u);
    // Index 7 is the third of the head's five points, 5 + 2. Index 12 is 10 + 2, the same place in
    // the last shoulder.
    EXPECT_NEAR(hs[7], 1.5, 1e-12);   // middle of the head: sin(pi/2)
    EXPECT_NEAR(hs[12], 0.9, 1e-12);  // top of the last shoulder
    // The smooth reversed shape is not simply 1 minus the upright one, which would give 1 - 1.5 =
    // -0.5 here. The triangular pair below does follow 1 - x at each point.
    EXPECT_NEAR(r_hs[7], 0, 1e-12);
    EXPECT_NEAR(r_hs[0], 1, 1e-12);
    expect_values(hs_tri, {0, kPi, kPi, 0, 0, 1.3 * kPi / 2, 1.3 * kPi, 1.3 * kPi / 2, 0, 0, kPi, kPi, 0});
    for (size_t i = 0; i < hs_tri.size(); ++i) EXPECT_NEAR(r_tri[i], 1 - hs_tri[i], 1e-12);

    expect_values(double_top_triangular(4, 4, 1, 2), {0, kPi, kPi, 0, 0, 2 * kPi, 2 * kPi, 0});
    expect_values(double_bottom_triangular(5, 4, 1, 1), {kPi, kPi / 2, 0, kPi / 2, kPi, kPi, 0, 0, kPi});
    const auto dt = double_top(5, 5, 1, 1);
    const auto db = double_bottom(5, 5, 1, 1);
    for (size_t i = 0; i < dt.size(); ++i) EXPECT_NEAR(db[i], 1 - dt[i], 1e-12);
}

TEST(ShapeGenerators, CountsRoundHalvesToEven) {
    // 7.5 becomes 8, so 8 + 5 = 13, but 10.5 becomes 10, so 10 + 7 = 17. Rounding halves up would
    // give 18 there, 13 instead of 12 for the shoulders and 9 instead of 8 for the double top.
    EXPECT_EQ(flag_1(7.5, 5, 3, 1).size(), 13u);
    EXPECT_EQ(flag_1(10.5, 7, 3, 1).size(), 17u);
    EXPECT_EQ(head_and_shoulder_triangular(5, 2.5, 5, 1, 0.3, 1).size(), 12u);
    EXPECT_EQ(double_top(3.5, 4.5, 1, 1).size(), 8u);
}

TEST(Training, ListSizesAndLengths) {
    const std::vector<size_t> want = {377, 344, 406, 377, 344, 406, 116, 116, 116, 116};
    ASSERT_EQ(bank().size(), want.size());
    size_t total = 0, shortest = 1000, longest = 0;
    for (size_t l = 0; l < want.size(); ++l) {
        EXPECT_EQ(bank()[l].size(), want[l]) << kBankNames[l];
        total += bank()[l].size();
        for (const auto& t : bank()[l]) {
            shortest = std::min(shortest, t.size());
            longest = std::max(longest, t.size());
        }
    }
    EXPECT_EQ(total, 2718u);
    EXPECT_EQ(shortest, 7u);
    EXPECT_EQ(longest, 150u);
    // Flag variant 4 of sizes 5 and 7: i + round(0.5 i).
    EXPECT_EQ(bank()[6][3].size(), 7u);
    // Each size contributes four variants, so size 7, the third size, starts at index 8. Its
    // fourth variant has 7 + round(3.5) = 11 points, against 5 + round(2.5) = 7 for size 5.
    EXPECT_EQ(bank()[6][2 * 4 + 3].size(), 11u);
}

TEST(Training, BankOrderAndGenerators) {
    struct Case {
        size_t list, index;
        Template want;
    };
    // Neighbouring indexes mark where one size ends and the next begins: in list 0, index 12 still
    // has size 5 and index 13 opens size 6, which means 13 templates per size. Values are compared
    // with ==, not within a tolerance.
    const Case cases[] = {
        {0, 0, head_and_shoulder_triangular(5, 5, 5, 1, 1.3, 1)},
        {0, 12, head_and_shoulder(5, 10, 5, 1, 1.5, 0.9)},
        {0, 13, head_and_shoulder_triangular(6, 6, 6, 1, 1.3, 1)},
        {3, 6, r_head_and_shoulder_triangular(5, 10, 5, 1, 1.5, 1)},
        {3, 7, r_head_and_shoulder(5, 5, 5, 1, 1.5, 1)},
        {1, 0, double_top(8, 8, 1, 1)},
        {1, 5, double_top_triangular(16, 8, 1, 1)},
        {1, 7, head_and_shoulder_triangular(8, 6.4, 8, 1, 0.4, 1)},
        {4, 3, double_bottom_triangular(8, 8, 1, 1)},
        {4, 6, r_head_and_shoulder_triangular(8, 4, 8, 1, 0.3, 1)},
        {2, 4, head_and_shoulder_triangular(7.5, 5, 5, 1, 1, 1)},
        {5, 13, r_head_and_shoulder(5, 5, 7.5, 1, 1, 1)},
        {7, 1, inv_flag_1(7.5, 5, 3, 1)},
        {8, 2, flag_2(5, 5, 4, 1)},
        {9, 3, inv_flag_2(5, 2.5, 3, 1)},
        {9, 4, inv_flag_2(6, 6, 3, 1)},
    };
    for (const auto& c : cases) EXPECT_EQ(bank()[c.list][c.index], c.want) << kBankNames[c.list] << " #" << c.index;
}

TEST(Training, TemplatesPerWindowLength) {
    const std::pair<size_t, std::vector<size_t>> windows[] = {
        {21, {9, 0, 8, 9, 0, 8, 1, 1, 1, 1}},
        {24, {13, 6, 14, 13, 6, 14, 3, 3, 3, 3}},
        {100, {4, 3, 6, 4, 3, 6, 0, 0, 0, 0}},
    };
    for (const auto& [w, want] : windows)
        for (size_t l = 0; l < want.size(); ++l) EXPECT_EQ(count_of_length(bank()[l], w), want[l]) << w << " " << l;
}

TEST(Training, WindowLengthsWithoutTemplates) {
    const std::set<size_t> no_double = {21, 23, 29, 37, 41, 43, 47, 49, 61, 71, 77, 79, 83, 89, 91, 97};
    const std::set<size_t> no_triple = {22, 23, 25, 26, 29, 31, 34, 37, 41, 43, 47, 50, 53, 55, 58,
                                        59, 61, 62, 65, 67, 71, 73, 79, 82, 83, 85, 86, 89, 95, 97};
    const std::set<size_t> none = {61, 71, 79, 89, 97};
    for (size_t w = 21; w <= 100; ++w) {
        // Lengths divisible by 3 get 9 templates and those divisible by 4 get 4, so a multiple of
        // 12 gets both: 24 has 13, 21 has 9 and 100 has 4.
        const size_t heads = w % 12 == 0 ? 13 : w % 3 == 0 ? 9 : w % 4 == 0 ? 4 : 0;
        for (size_t l : {0, 3}) EXPECT_EQ(count_of_length(bank()[l], w), heads) << w;
        // Comparing two truth values checks both directions: a listed length must have no
        // template, and an unlisted one must have at least one.
        for (size_t l : {1, 4}) EXPECT_EQ(count_of_length(bank()[l], w) == 0, no_double.count(w) == 1) << w;
        for (size_t l : {2, 5}) EXPECT_EQ(count_of_length(bank()[l], w) == 0, no_triple.count(w) == 1) << w;
        // None of these lengths divides by 3 or 4, so the head lists are empty as well and the
        // check can cover all ten lists.
        if (none.count(w)) {
            for (const auto& list : bank()) EXPECT_EQ(count_of_length(list, w), 0u) << w;
        }
    }
    for (size_t l = 6; l < 10; ++l)
        for (const auto& t : bank()[l]) EXPECT_LE(t.size(), 83u);
}

TEST(Training, ProgramBankIsBuiltOnce) {
    build_template_bank();
    // The address is taken after the first build, so a second build that replaced the object would
    // show up as a different pointer.
    const TemplateBank* first = &template_bank();
    build_template_bank();
    EXPECT_EQ(first, &template_bank());
    EXPECT_EQ(template_bank(), bank());
}
