/*
 * Expands small tables of variants into the full template bank. Training walks the lists, and
 * build_list calls generate for each size and, within a size, for each variant, which fixes the
 * order of the templates. Upright and inverse patterns share a variant table and differ only in
 * the generators that the roles select. The program's own bank is filled once behind g_bank_once
 * and then handed out by reference.
 */
#include "patterns/template_bank.h"

#include <mutex>
#include <span>

namespace {

// One variant per size i: which of the list's generators, the counts as multiples of
// i (passed unrounded; the generator rounds) and the weights.
struct Variant {
    // Index into the `roles` of whichever list uses the variant.
    int role;
    std::vector<double> counts;
    std::vector<double> weights;
};

struct BankList {
    const char* name;
    int divisor;
    // Entries left out of an initialiser become the first enumerator, flag_1, so a variant's role
    // must stay within the generators its list names.
    Shape roles[3];
    // A view only: the variant vectors must stay defined above kBankLists, so that they are filled
    // before the spans are taken.
    std::span<const Variant> variants;
};

const std::vector<Variant> kHeadVariants = {
    {0, {1, 1, 1}, {1, 1.3, 1}},   {0, {1, 1, 1}, {1, 1.5, 1}},   {0, {1, 1, 1}, {0.9, 1.5, 1}},
    {0, {1, 1, 1}, {1, 1.3, 0.9}}, {0, {1, 1, 1}, {1, 1.5, 0.9}}, {0, {1, 1, 1}, {0.9, 1.3, 1}},
    {0, {1, 2, 1}, {1, 1.5, 1}},   {1, {1, 1, 1}, {1, 1.5, 1}},   {1, {1, 1, 1}, {0.9, 1.5, 1}},
    {1, {1, 1, 1}, {1, 1.5, 0.9}}, {1, {1, 2, 1}, {1, 1.5, 1}},   {1, {1, 2, 1}, {0.9, 1.5, 1}},
    {1, {1, 2, 1}, {1, 1.5, 0.9}},
};

// The seven count layouts of the triple shapes, first triangular, then rounded.
std::vector<Variant> triple_variants() {
    // Fractions meet the rounding in generate: at size 5, {1.5, 1, 1} asks for 7.5, 5, 5 and
    // yields 8 + 5 + 5 = 18 values.
    const std::vector<std::vector<double>> layouts = {{1, 1, 1},   {2, 1, 1},   {1, 2, 1},  {1, 1, 2},
                                                      {1.5, 1, 1}, {1, 1.5, 1}, {1, 1, 1.5}};
    std::vector<Variant> out;
    for (int role = 0; role < 2; ++role)
        for (const auto& counts : layouts) out.push_back({role, counts, {1, 1, 1}});
    return out;
}
const std::vector<Variant> kTripleVariants = triple_variants();

// The role 2 rows put a short, low part between the two main ones: at size 10, {1, 0.5, 1} is 10 +
// 5 + 10 values.
const std::vector<Variant> kDoubleVariants = {
    {0, {1, 1}, {1, 1}}, {0, {1, 2}, {1, 1}}, {0, {2, 1}, {1, 1}},           {1, {1, 1}, {1, 1}},
    {1, {1, 2}, {1, 1}}, {1, {2, 1}, {1, 1}}, {2, {1, 0.5, 1}, {1, 0.3, 1}}, {2, {1, 0.8, 1}, {1, 0.4, 1}},
};

const std::vector<Variant> kFlagVariants = {
    {0, {1, 1}, {3, 1}},
    {0, {1.5, 1}, {3, 1}},
    {0, {1, 1}, {4, 1}},
    {0, {1, 0.5}, {3, 1}},
};

using S = Shape;
const BankList kBankLists[] = {
    {"head_and_shoulder", 3, {S::head_and_shoulder_triangular, S::head_and_shoulder}, kHeadVariants},
    {"double_top", 2, {S::double_top, S::double_top_triangular, S::head_and_shoulder_triangular}, kDoubleVariants},
    {"triple_top", 3, {S::head_and_shoulder_triangular, S::head_and_shoulder}, kTripleVariants},
    {"inv_head_and_shoulder", 3, {S::r_head_and_shoulder_triangular, S::r_head_and_shoulder}, kHeadVariants},
    {"double_bottom",
     2,
     {S::double_bottom, S::double_bottom_triangular, S::r_head_and_shoulder_triangular},
     kDoubleVariants},
    {"triple_bottom", 3, {S::r_head_and_shoulder_triangular, S::r_head_and_shoulder}, kTripleVariants},
    {"flag1", 3, {S::flag_1}, kFlagVariants},
    {"inv_flag1", 3, {S::inv_flag_1}, kFlagVariants},
    {"flag2", 3, {S::flag_2}, kFlagVariants},
    {"inv_flag2", 3, {S::inv_flag_2}, kFlagVariants},
};

std::vector<Template> build_list(const BankList& list, int start_window, int end_window) {
    std::vector<Template> out;
    const long last = round_half_even(static_cast<double>(end_window) / list.divisor);
    // The last size is included. For windows 15 to 100, divisor 3 gives sizes 5 to 33, and divisor
    // 2 gives 8 to 50 because 7.5 rounds to 8. Template lengths can pass the end window, as {1, 2,
    // 1} makes 4 * i values.
    for (long i = round_half_even(static_cast<double>(start_window) / list.divisor); i < last + 1; ++i) {
        for (const auto& v : list.variants) {
            std::vector<double> counts;
            for (double m : v.counts) counts.push_back(m * static_cast<double>(i));
            out.push_back(generate(list.roles[v.role], counts, v.weights));
        }
    }
    return out;
}

std::once_flag g_bank_once;
TemplateBank g_bank;

}  // namespace

const std::vector<std::string> kBankNames = [] {
    std::vector<std::string> names;
    for (const auto& list : kBankLists) names.emplace_back(list.name);
    return names;
}();

TemplateBank Training(int start_window, int end_window) {
    TemplateBank bank;
    for (const auto& list : kBankLists) bank.push_back(build_list(list, start_window, end_window));
    return bank;
}

// Callers arriving during the build wait until it is complete. If Training throws, the flag stays
// unset and the next call tries again.
void build_template_bank() {
    std::call_once(g_bank_once, [] { g_bank = Training(kBankStartWindow, kBankEndWindow); });
}

// The reference can be read without a lock, since g_bank is not written after the one build.
const TemplateBank& template_bank() {
    build_template_bank();
    return g_bank;
}
