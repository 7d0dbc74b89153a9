#pragma once
// The module-wide values that cross threads. Each has one writer that replaces it
// whole; readers copy the snapshot pointer once per run.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/candles.h"
#include "core/shared_value.h"

// Pattern hand-over: the pair the scan reached last and its closes, oldest first, with
// the candles they came from (for the report's picture; null when only closes are known).
struct PatternHandOver {
    std::string pair;
    std::vector<double> closes;
    std::shared_ptr<const CandleSeries> candles{};
};

// The chart's time table: g_interval minutes per candle and 2000 keys (seconds since
// 1970), entry 0 the newest candle's key, each later entry g_interval earlier.
struct TimeTable {
    int g_interval = 0;
    std::vector<std::int64_t> keys;
};

// The candles, indicator series and strategy signal of the pair shown on the chart.
// Every series is oldest first and as long as the candles.
struct ChartSeriesSet {
    std::string pair;
    std::vector<double> g_opens, g_highs, g_lows, g_closes;
    std::vector<std::vector<double>> g_SMA;  // fast, slow
    std::vector<std::vector<double>> g_EMA;  // ema1, ema2, ema3
    std::vector<std::vector<double>> g_BB;   // upper, middle, lower
    std::vector<double> g_tema, g_dema;
    std::vector<std::vector<double>> g_stoch;     // fast, slow
    std::vector<std::vector<double>> g_STOCH;     // the same two series, read by the menus
    std::vector<std::vector<double>> g_stochrsi;  // fast, slow
    std::vector<double> g_PSAR;
    std::vector<std::vector<double>> g_MACD;  // macd line, signal line
    std::vector<double> g_RSI, g_MFI, g_ATR;
    std::vector<double> g_my_strategy_data;  // +1 buy, -1 sell, 0 none per candle
    bool g_load = false;                     // false until the scan first published
};

// Written by the scan job for every pair it reaches; read by the pattern sweep.
extern SharedValue<PatternHandOver> gg_closes;
// Written by the scan job at the start of every run; read by the chart.
extern SharedValue<TimeTable> g_horizontal_table;
// Written by the scan job for the chart pair; read by the chart on the GUI thread.
extern SharedValue<ChartSeriesSet> g_chart_series;
// Derived from the settings form (GUI thread); read by the pattern sweep.
extern SharedValue<std::vector<std::string>> final_pair_sym_list;
extern SharedValue<std::vector<std::string>> final_pattern_list;
// The chart's pair, the text of the chart pair menu: written by the window whenever it
// changes; read by the scan for every pair, which so never waits for the GUI thread.
extern SharedValue<std::string> g_chart_pair;
// Taken from the combo box when "Start Bot" is pressed (65 before).
extern SharedValue<int> minimum_resemblance;
