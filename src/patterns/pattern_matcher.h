#pragma once
// Correlates a window of recent closes with the templates of the same length and
// picks the patterns that resemble it best.

#include <memory>
#include <string>
#include <vector>

#include "core/candles.h"
#include "patterns/template_bank.h"

// The matcher's ten pattern names, in selection order; each reads the bank list of
// the same index.
extern const std::vector<std::string> kPatternNames;

// Index of a matcher name in kPatternNames, or -1.
int pattern_index(const std::string& name);
// Key points per segment: 2 for the double shapes, 3 for the others.
int pattern_key_points(const std::string& name);

struct CoResult {
    double co;               // Pearson correlation of aa and bb, NaN when either is constant
    std::vector<double> aa;  // a scaled so that its largest value is k
    std::vector<double> bb;  // b scaled the same way
};
CoResult unit_co_maker(const std::vector<double>& a, const std::vector<double>& b, double k);

struct KeyPoints {
    std::vector<double> maxima;  // largest value of each segment, in segment order
    std::vector<double> minima;  // smallest value of each segment
};
// Segments: two halves for n = 2; for n = 3 three thirds, leaving out the values at
// the two cut positions.
KeyPoints point_maker(const std::vector<double>& a, int n);

// The best penalised correlation of `window` with the templates of `templates` whose
// length equals the window's, for the pattern `name`. Never below 0.
double pattern_resemblance(const std::string& name, const std::vector<Template>& templates,
                           const std::vector<double>& window, double min_resemblity);

struct PatternMatch {
    std::string name;
    int window = 0;
    double resemblance = 0;
};
// What pattern_AI reports: every selected name whose resemblance is the best one,
// when that beats the minimum, in selection order. A close series too short for the
// window gives nothing.
std::vector<PatternMatch> pattern_matches(const std::vector<double>& data, const TemplateBank& all_training,
                                          const std::vector<std::string>& final_pattern_list, double min_resemblity,
                                          int w);

// Matches the window of length w (at least 21) ending one close before the newest
// and sends a pattern report for every match; its picture draws `candles` (the pair's
// candles that `data` are the closes of), or the closes alone when there are none.
void pattern_AI(const std::string& pair, const std::vector<double>& data, const TemplateBank& all_training,
                const std::vector<std::string>& final_pattern_list, double min_resemblity, int w,
                std::shared_ptr<const CandleSeries> candles = nullptr);
