// Template bank build and one matcher call over every pattern name at the window
// length with the most templates.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "patterns/pattern_matcher.h"
#include "patterns/template_bank.h"

namespace {

int busiest_window(const TemplateBank& bank) {
    int best = 21;
    size_t most = 0;
    for (int w = 21; w <= 100; ++w) {
        size_t n = 0;
        for (const auto& list : bank)
            n += std::count_if(list.begin(), list.end(), [w](const Template& t) { return t.size() == size_t(w); });
        if (n > most) most = n, best = w;
    }
    return best;
}

// A random walk of closes that resembles no pattern above the minimum, so the call
// does all of its matching and sends nothing.
std::vector<double> quiet_closes(const TemplateBank& bank, int w) {
    for (unsigned seed = 1;; ++seed) {
        std::mt19937 rng(seed);
        std::normal_distribution<double> step(0, 1);
        std::vector<double> closes(200);
        double v = 1000;
        for (double& c : closes) c = v += step(rng);
        if (pattern_matches(closes, bank, kPatternNames, 0.65, w).empty()) return closes;
    }
}

void BM_TemplateBankBuild(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Training(kBankStartWindow, kBankEndWindow));
}
BENCHMARK(BM_TemplateBankBuild)->Unit(benchmark::kMillisecond);

void BM_PatternAI_AllNames(benchmark::State& state) {
    const TemplateBank& bank = template_bank();
    const int w = busiest_window(bank);
    const auto closes = quiet_closes(bank, w);
    state.SetLabel("window " + std::to_string(w));
    for (auto _ : state) pattern_AI("BENCHUSDT", closes, bank, kPatternNames, 0.65, w);
}
BENCHMARK(BM_PatternAI_AllNames)->Unit(benchmark::kMicrosecond);

// The same matching on a window built to pass the minimum, penalty rules included.
void BM_PatternMatches_Planted(benchmark::State& state) {
    const TemplateBank& bank = template_bank();
    const int w = busiest_window(bank);
    std::vector<double> closes;
    for (const auto& t : bank[1])
        if (t.size() == size_t(w)) {
            for (double v : t) closes.push_back(100 + 10 * v);
            break;
        }
    closes.push_back(100);
    state.SetLabel("window " + std::to_string(w));
    for (auto _ : state) benchmark::DoNotOptimize(pattern_matches(closes, bank, kPatternNames, 0.65, w));
}
BENCHMARK(BM_PatternMatches_Planted)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
