/*
 * Holds the two tables that tie a menu text or check-box name to its graphs, their colours, their
 * panel and a function that picks the series. The chart panel and the report picture both draw
 * from these rows, so a change here reaches both. The tables are built on first use and stay
 * unchanged, which keeps pointers to their rows valid. The menu items come from the same table
 * that menu_group() searches, so a listed entry can be found again.
 */
#include "chart/chart_tables.h"

namespace {

// Returns a reference, so the fallback must outlive the call; the static empty vector does. Index
// 2 of a set holding two series gives that empty vector, and the graph simply has no points.
const std::vector<double>& part(const std::vector<std::vector<double>>& v, size_t i) {
    static const std::vector<double> none;
    return i < v.size() ? v[i] : none;
}

// Captureless lambdas so each table row names its series in place.
#define PICK(expr) [](const ChartSeriesSet& s) -> const std::vector<double>& { return expr; }

const QColor kGreen = Qt::green;
const QColor kBlue = Qt::blue;
const QColor kRed = Qt::red;

}  // namespace

// The row order is the menu order. Each row needs at least one graph, because the chart panel
// marks the last one it added. The numbers given to part() must match the order in which the set
// stores its series.
const std::vector<GraphGroup>& menu_graph_table() {
    static const std::vector<GraphGroup> table{
        {"SMA", false, 0, {{"small_ma", kGreen, PICK(part(s.g_SMA, 0))}, {"large_ma", kRed, PICK(part(s.g_SMA, 1))}}},
        {"EMA",
         false,
         0,
         {{"ema_1", kGreen, PICK(part(s.g_EMA, 0))},
          {"ema_2", kBlue, PICK(part(s.g_EMA, 1))},
          {"ema_3", kRed, PICK(part(s.g_EMA, 2))}}},
        {"MFI", true, 0, {{"MFI", kBlue, PICK(s.g_MFI)}}},
        {"ATR", true, 0, {{"ATR", kRed, PICK(s.g_ATR)}}},
        {"BB",
         false,
         0,
         {{"upper_band", kBlue, PICK(part(s.g_BB, 0))},
          {"mid_band", kOrange, PICK(part(s.g_BB, 1))},
          {"lower_band", kBlue, PICK(part(s.g_BB, 2))}}},
        {"STOCH",
         true,
         0,
         {{"STOCH Fast", kGreen, PICK(part(s.g_STOCH, 0))}, {"STOCH Slow", kRed, PICK(part(s.g_STOCH, 1))}}},
        {"PSAR", false, 6, {{"PSAR", kBlue, PICK(s.g_PSAR)}}},
        {"MACD",
         true,
         0,
         {{"macd Fast", kGreen, PICK(part(s.g_MACD, 0))}, {"macd Slow", kRed, PICK(part(s.g_MACD, 1))}}},
        {"RSI", true, 0, {{"RSI", kRed, PICK(s.g_RSI)}}},
    };
    return table;
}

// The keys must equal the check boxes' object names: a key without a box counts as unchecked and
// is not drawn. They must also differ from the menu texts, because the report picture looks names
// up in both tables. Several rows show the same series as a menu entry, but g_stoch here and
// g_STOCH in the menu table are separate fields.
const std::vector<GraphGroup>& overlay_graph_table() {
    static const std::vector<GraphGroup> table{
        {"indicator_SMA",
         false,
         0,
         {{"small_ma", kGreen, PICK(part(s.g_SMA, 0))}, {"large_ma", kRed, PICK(part(s.g_SMA, 1))}}},
        {"indicator_bb",
         false,
         0,
         {{"upper_band", kBlue, PICK(part(s.g_BB, 0))},
          {"mid_band", kOrange, PICK(part(s.g_BB, 1))},
          {"lower_band", kBlue, PICK(part(s.g_BB, 2))}}},
        {"indicator_td", false, 0, {{"TEMA", kGreen, PICK(s.g_tema)}, {"DEMA", kRed, PICK(s.g_dema)}}},
        {"indicator_ema",
         false,
         0,
         {{"EMA1", kGreen, PICK(part(s.g_EMA, 0))},
          {"EMA2", kBlue, PICK(part(s.g_EMA, 1))},
          {"EMA3", kRed, PICK(part(s.g_EMA, 2))}}},
        {"indicator_stochrsi",
         false,
         0,
         {{"fast_stochrsi", kGreen, PICK(part(s.g_stochrsi, 0))},
          {"slow_stochrsi", kRed, PICK(part(s.g_stochrsi, 1))}}},
        {"indicator_stoch",
         false,
         0,
         {{"fast_stoch", kGreen, PICK(part(s.g_stoch, 0))}, {"slow_stoch", kRed, PICK(part(s.g_stoch, 1))}}},
        {"indicator_macd",
         true,
         0,
         {{"macd fast", kGreen, PICK(part(s.g_MACD, 0))}, {"macd slow", kRed, PICK(part(s.g_MACD, 1))}}},
        {"indicator_mfi", true, 0, {{"mfi", kBlue, PICK(s.g_MFI)}}},
        {"indicator_atr", true, 0, {{"atr", kRed, PICK(s.g_ATR)}}},
        {"indicator_sar", false, 4, {{"sar", kBlue, PICK(s.g_PSAR)}}},
    };
    return table;
}

const GraphGroup* menu_group(const QString& text) {
    // An exact, case-sensitive comparison. The result points into the static table, so callers may
    // keep it but do not own it.
    for (const GraphGroup& g : menu_graph_table())
        if (text == QLatin1String(g.key)) return &g;
    return nullptr;
}

const QStringList& indicator_menu_items() {
    static const QStringList items = [] {
        QStringList l{"None"};
        // Adding a row to the menu table is enough to make it appear here; "None" has no row, so
        // choosing it draws nothing.
        for (const GraphGroup& g : menu_graph_table()) l << g.key;
        return l;
    }();
    return items;
}
