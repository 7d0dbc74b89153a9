/*
 * Defines the shared values; until first set, each holds a default-built snapshot (65 for
 * minimum_resemblance), not null.
 */
#include "core/shared_state.h"

SharedValue<PatternHandOver> gg_closes;
SharedValue<TimeTable> g_horizontal_table;
SharedValue<ChartSeriesSet> g_chart_series;
SharedValue<std::vector<std::string>> final_pair_sym_list;
SharedValue<std::vector<std::string>> final_pattern_list;
SharedValue<std::string> g_chart_pair;
SharedValue<int> minimum_resemblance{65};
