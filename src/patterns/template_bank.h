#pragma once
// The template bank: per pattern, every template of every size, in bank order.
// Built once at start-up and read-only afterwards.

#include <string>
#include <vector>

#include "patterns/techniacal_patterns_training.h"

// Ten template lists, one per pattern, in bank order (head and shoulder, double top,
// triple top, inverse head and shoulder, double bottom, triple bottom, flag 1,
// inverse flag 1, flag 2, inverse flag 2).
using TemplateBank = std::vector<std::vector<Template>>;

inline constexpr int kBankStartWindow = 15;
inline constexpr int kBankEndWindow = 100;

// The bank's own list names, in bank order.
extern const std::vector<std::string> kBankNames;

TemplateBank Training(int start_window, int end_window);

// Builds the program's bank with Training(15, 100); later calls do nothing.
void build_template_bank();
// The program's bank (built on first use if start-up has not built it yet).
const TemplateBank& template_bank();
