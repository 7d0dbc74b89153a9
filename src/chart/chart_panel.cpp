/*
 * Draws candles, indicator graphs and signal markers in two stages. A rebuild clears the plot,
 * adds empty graphs and notes each one in plan_; a data refresh then walks plan_ and fills the
 * graph with the same index from the published series. So graphs must be added and planned
 * together, in one order. The hidden left axes carry the data and pass their ranges to the visible
 * right ones. The longest series length seen so far decides when new candles refit the view.
 */
#include "chart/chart_panel.h"

#include <qcustomplot.h>

#include <QAbstractButton>
#include <QComboBox>
#include <algorithm>
#include <cmath>
#include <limits>

#include "chart/chart_tables.h"

namespace {

constexpr double kCandleWidthShare = 0.7;
constexpr std::size_t kRescaleEntry = 18;  // the view starts at the 19th newest candle
constexpr int kMarkerSize = 20;

// Single letters leave out leading zeros, so five past nine reads 9:5:0; the line break puts the
// time under the date.
const char* const kDateTimeFormat = "d/M/yyyy\nh:m:s";

// Marker distance from the candle: 0.08 % of the price, at most 5 price units.
double marker_offset(double price) {
    // The cap takes over at a price of 6250: at 100 the distance is 0.08, at 10000 it is 5 instead
    // of 8.
    return std::min(5.0, 0.0008 * price);
}

QPen solid(const QColor& c) {
    return QPen(c, 1, Qt::SolidLine);
}

void style_as_dots(QCPGraph* g, QCPScatterStyle::ScatterShape shape, int size) {
    // Without this the graph would also join its points by a line, which for markers would run
    // from signal to signal.
    g->setLineStyle(QCPGraph::lsNone);
    g->setScatterStyle(QCPScatterStyle(shape, size));
}

// UniqueConnection keeps a repeated call from connecting the same axes twice. Linking two axes
// both ways does not loop, because setRange returns early when the range is unchanged.
void link_range(QCPAxis* from, QCPAxis* to) {
    QObject::connect(from, QOverload<const QCPRange&>::of(&QCPAxis::rangeChanged), to,
                     QOverload<const QCPRange&>::of(&QCPAxis::setRange), Qt::UniqueConnection);
}

QSharedPointer<QCPAxisTickerDateTime> utc_ticker() {
    QSharedPointer<QCPAxisTickerDateTime> t(new QCPAxisTickerDateTime);
    t->setDateTimeFormat(kDateTimeFormat);
    // Without a fixed UTC setting the labels would shift by the computer's time zone.
    t->setDateTimeSpec(Qt::UTC);
    return t;
}

}  // namespace

ChartPanel::ChartPanel(QCustomPlot* widget, QWidget* form) : plot_(widget), form_(form) {
    // The main panel shows prices on the right; the hidden left axis carries the data.
    link_range(plot_->yAxis, plot_->yAxis2);
}

QString ChartPanel::form_text(const char* name) const {
    // A destroyed form or a missing box gives an empty text, which matches no menu entry;
    // form_checked likewise answers false.
    auto* box = form_ ? form_->findChild<QComboBox*>(name) : nullptr;
    return box ? box->currentText() : QString();
}

bool ChartPanel::form_checked(const char* name) const {
    auto* b = form_ ? form_->findChild<QAbstractButton*>(name) : nullptr;
    return b && b->isChecked();
}

void ChartPanel::on_refresh_graph() {
    const QString pair = form_text("chart_comboBox_1");
    const QString menus[] = {form_text("chart_comboBox_2"), form_text("chart_comboBox_3")};
    const bool chained = !form_checked("signal_single_signal");

    // The order matters: clearing drops the old graphs and plan_, candles come next so that graphs
    // lie over them, and markers are added last so that they stay on top.
    clear_plot();
    plot_candlesticks(pair);
    // The report pictures draw what the chart shows; the scan reads this on its thread.
    ChartOverlays shown;
    // Overlays need both a loaded strategy and the single-signal button off; the two menus below
    // work regardless.
    if (chained && state_.g_my_strategy_start)
        for (const GraphGroup& g : overlay_graph_table())
            if (form_checked(g.key)) {
                add_group(g);
                shown.groups.emplace_back(g.key);
            }
    for (const QString& m : menus)
        if (const GraphGroup* g = menu_group(m)) {
            add_group(*g);
            shown.groups.emplace_back(g->key);
        }
    // Published even when empty, so that overlays switched off on the chart also vanish from the
    // pictures.
    g_chart_overlays.set(std::move(shown));
    if (state_.g_my_strategy_start) {
        add_marker("Buy Signal", Qt::blue, QCPScatterStyle::ssTriangle, Marker::Buy);
        add_marker("Sell Signal", Qt::red, QCPScatterStyle::ssTriangleInverted, Marker::Sell);
    }
    // Data goes in before setCustomPlot(), whose rescaling fits the axes to whatever the graphs
    // hold.
    on_refresh_data_graph();
    setCustomPlot();
}

void ChartPanel::clear_plot() {
    // Graphs go first, so that none still uses the lower panel's axes when that panel is deleted.
    plot_->clearGraphs();
    if (lower_) {
        plot_->plotLayout()->remove(lower_);
        // Removing the element leaves an empty row; simplify() drops it, so the main panel gets
        // the full height back.
        plot_->plotLayout()->simplify();
    }
    // Deletes the candles as well, since they are a plottable but not a graph. The pointers below
    // must be reset with them, or the next refresh would use freed objects.
    plot_->clearPlottables();
    lower_ = nullptr;
    candles_ = nullptr;
    state_.g_grid_botumned = false;
    plan_.clear();
}

void ChartPanel::plot_candlesticks(const QString& pair) {
    // Kept so that a refresh can tell whether the published set belongs to the pair chosen here.
    pair_ = pair;
    // The plot takes ownership. Candles do not count in graphCount(), so graph indexes still start
    // at 0 and match plan_.
    candles_ = new QCPFinancial(plot_->xAxis, plot_->yAxis);
    candles_->setName(pair);
    candles_->setChartStyle(QCPFinancial::csCandlestick);
    candles_->setTwoColored(true);
    candles_->setBrushPositive(QColor(0, 255, 0));
    candles_->setBrushNegative(QColor(255, 0, 0));
    candles_->setPenPositive(QPen(Qt::black));
    candles_->setPenNegative(QPen(Qt::black));
}

void ChartPanel::add_group(const GraphGroup& group) {
    for (const GraphDef& graph : group.graphs) {
        QCPGraph* g =
            group.lower ? set_grid_botumn(graph.name, solid(graph.color)) : plot_->addGraph(plot_->xAxis, plot_->yAxis);
        g->setName(graph.name);
        g->setPen(solid(graph.color));
        if (group.scatter > 0) style_as_dots(g, QCPScatterStyle::ssCircle, group.scatter);
        plan_.push_back({&graph, Marker::None, false});
    }
    // Marks the last graph, so a lower group is fitted once, after its whole data is in. back()
    // requires a group with at least one graph.
    plan_.back().rescale_after = group.lower;
}

void ChartPanel::add_marker(const char* name, const QColor& color, int shape, Marker marker) {
    QCPGraph* g = plot_->addGraph(plot_->xAxis, plot_->yAxis);
    g->setName(name);
    g->setPen(solid(color));
    style_as_dots(g, static_cast<QCPScatterStyle::ScatterShape>(shape), kMarkerSize);
    // No GraphDef here: the marker's values are worked out from the strategy signals at each
    // refresh.
    plan_.push_back({nullptr, marker, false});
}

QCPGraph* ChartPanel::set_grid_botumn(const QString& name, const QPen& pen) {
    // The first lower graph after a clear builds the panel; later ones share it and its axes.
    if (!lower_) {
        lower_ = new QCPAxisRect(plot_);
        plot_->plotLayout()->addElement(1, 0, lower_);
        lower_->axis(QCPAxis::atBottom)->setLayer("axes");
        lower_->axis(QCPAxis::atBottom)->grid()->setLayer("grid");
        plot_->plotLayout()->setRowSpacing(0);
        lower_->setMargins(QMargins(0, 0, 0, 0));
        // Once a lower panel has existed, nothing gets a legend entry any more.
        plot_->setAutoAddPlottableToLegend(false);
        // Linked both ways, so dragging or zooming the time axis of one panel moves the other.
        link_range(plot_->xAxis, lower_->axis(QCPAxis::atBottom));
        link_range(lower_->axis(QCPAxis::atBottom), plot_->xAxis);
        // Stretch factors 3 and 1 give the main panel about three quarters of the height.
        plot_->plotLayout()->setRowStretchFactor(0, 3);
        plot_->plotLayout()->setRowStretchFactor(1, 1);
        lower_->axis(QCPAxis::atLeft)->setVisible(false);
        lower_->axis(QCPAxis::atLeft)->grid()->setVisible(true);
        lower_->axis(QCPAxis::atRight)->setVisible(true);
        lower_->axis(QCPAxis::atRight)->setTickLabels(true);
        link_range(lower_->axis(QCPAxis::atLeft), lower_->axis(QCPAxis::atRight));
        lower_->axis(QCPAxis::atBottom)->grid()->setVisible(true);
        // Keeps the time axes of both panels under each other.
        auto* group = new QCPMarginGroup(plot_);
        plot_->axisRect(0)->setMarginGroup(QCP::msLeft | QCP::msRight, group);
        lower_->setMarginGroup(QCP::msLeft | QCP::msRight, group);
        state_.g_grid_botumned = true;
    }
    QCPGraph* g = plot_->addGraph(lower_->axis(QCPAxis::atBottom), lower_->axis(QCPAxis::atLeft));
    g->setName(name);
    g->setPen(pen);
    return g;
}

void ChartPanel::set_data_grph(int index, const std::vector<std::int64_t>& keys, const std::vector<double>& series) {
    // Guards against a plan that no longer matches the plot.
    if (index < 0 || index >= plot_->graphCount()) return;
    QCPGraph* g = plot_->graph(index);
    state_.max_len_time = std::max(state_.max_len_time, series.size());
    // Raising max_len_time first means it does not shorten n; the shorter of keys and series
    // decides.
    const std::size_t n = std::min({state_.max_len_time, keys.size(), series.size()});
    // Newest value at entry 0; built oldest first so the container needs no sort.
    QVector<QCPGraphData> data(static_cast<int>(n));
    // Keys run newest first and series oldest first, so both are paired from the newest end. Keys
    // {300, 240} with series {5, 6, 7} give (240, 6) and (300, 7); the 5 has no key and is
    // dropped.
    for (std::size_t j = 0; j < n; ++j)
        data[static_cast<int>(n - 1 - j)] = {double(keys[j]), series[series.size() - 1 - j]};
    g->data()->set(data, true);
}

bool ChartPanel::candlesticks_data(const ChartSeriesSet& set, const TimeTable& table) {
    const std::size_t count =
        std::min({set.g_opens.size(), set.g_highs.size(), set.g_lows.size(), set.g_closes.size()});
    // Compared before the maximum is raised, otherwise it would be false for good. Indicator
    // series raise the same maximum.
    const bool grew = count > state_.max_len_time;
    state_.max_len_time = std::max(state_.max_len_time, count);
    // The width is in key units, that is seconds: a 5-minute interval gives 0.7 * 5 * 60 = 210.
    candles_->setWidth(kCandleWidthShare * table.g_interval * 60);
    const std::size_t n = std::min(count, table.keys.size());
    QVector<QCPFinancialData> data(static_cast<int>(n));
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t c = count - 1 - i;
        data[static_cast<int>(n - 1 - i)] =
            QCPFinancialData(double(table.keys[i]), set.g_opens[c], set.g_highs[c], set.g_lows[c], set.g_closes[c]);
    }
    candles_->data()->set(data, true);
    return grew;
}

namespace {

std::vector<double> marker_series(const ChartSeriesSet& set, int side) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN entries draw nothing, so the series keeps one entry per candle while just the signals
    // show.
    std::vector<double> out(set.g_my_strategy_data.size(), nan);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double s = set.g_my_strategy_data[i];
        // Buy markers sit below the low and sell markers above the high: a low of 1000 puts the
        // buy at 999.2. The size checks cover price series shorter than the signals.
        if (s == 1 && side == 1 && i < set.g_lows.size()) out[i] = set.g_lows[i] - marker_offset(set.g_lows[i]);
        if (s == -1 && side == -1 && i < set.g_highs.size()) out[i] = set.g_highs[i] + marker_offset(set.g_highs[i]);
    }
    return out;
}

}  // namespace

void ChartPanel::fill_graphs(const ChartSeriesSet& set, const TimeTable& table) {
    for (std::size_t i = 0; i < plan_.size(); ++i) {
        const PlannedGraph& p = plan_[i];
        const int index = static_cast<int>(i);
        if (p.marker == Marker::None)
            set_data_grph(index, table.keys, p.graph->series(set));
        else
            set_data_grph(index, table.keys, marker_series(set, p.marker == Marker::Buy ? 1 : -1));
        // Fits once the group's new values are in, so a chart with a lower group returns to the
        // newest candles at a refresh.
        if (p.rescale_after) fit_view();
    }
}

void ChartPanel::on_refresh_data_graph() {
    // Before the first rebuild there are no candles and no plan to fill.
    if (!candles_) return;
    const auto set = g_chart_series.get();
    const auto table = g_horizontal_table.get();
    if (!set->g_load) return;
    // The set still holds the previous pair's data until the scan reaches the new one.
    if (QString::fromStdString(set->pair) != pair_) return show_nothing();
    // Refits when there are more candles than any series drawn before; otherwise this step leaves
    // the user's zoom alone.
    if (candlesticks_data(*set, *table)) fit_view();
    fill_graphs(*set, *table);
    set_date_tickers();
    plot_->replot();
}

// Empties the data but keeps graphs and plan_, so the next matching set fills them without a
// rebuild.
void ChartPanel::show_nothing() {
    candles_->data()->clear();
    for (int i = 0; i < plot_->graphCount(); ++i) plot_->graph(i)->data()->clear();
    plot_->replot();
}

void ChartPanel::set_date_tickers() {
    plot_->xAxis->setTicker(utc_ticker());
    if (lower_) lower_->axis(QCPAxis::atBottom)->setTicker(utc_ticker());
}

void ChartPanel::fit_keys(const TimeTable& table) {
    // With 18 keys or fewer there is no 19th newest, and the range stays as it was.
    if (table.keys.size() <= kRescaleEntry) return;
    // One interval is added on the right to leave room for the newest candle: at 5 minutes the
    // view spans 18 * 5 + 5 = 95 minutes.
    plot_->xAxis->setRange(double(table.keys[kRescaleEntry]), double(table.keys[0]) + table.g_interval * 60.0);
}

void ChartPanel::fit_view() {
    // Must come before fit_keys(), which narrows the time axis again. The price range still covers
    // all loaded data, not just the 19 candles in view.
    plot_->rescaleAxes();
    fit_keys(*g_horizontal_table.get());
}

void ChartPanel::rescale() {
    fit_view();
    plot_->replot();
}

void ChartPanel::setCustomPlot() {
    plot_->legend->setVisible(true);
    plot_->xAxis->setBasePen(Qt::NoPen);
    plot_->xAxis->setTicks(true);
    plot_->xAxis->setTickLabels(true);
    plot_->yAxis->setVisible(false);
    plot_->yAxis2->setVisible(true);
    plot_->yAxis2->setTickLabels(true);
    plot_->yAxis2->grid()->setVisible(true);
    plot_->xAxis->grid()->setVisible(true);
    // Same order as in fit_view(): first everything, then the newest candles.
    plot_->rescaleAxes();
    if (state_.max_len_time > kRescaleEntry) fit_keys(*g_horizontal_table.get());
    plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom | QCP::iSelectAxes | QCP::iSelectLegend |
                           QCP::iSelectPlottables);
    plot_->replot();
}
