#pragma once
// The chart panel: lays out the graphs on the QCustomPlot `widget` in a rebuild and
// fills them from the published chart series set in a data refresh. Runs on the GUI
// thread only; the scan thread publishes g_chart_series and g_horizontal_table.

#include <QPen>
#include <QPointer>
#include <QString>
#include <cstddef>
#include <vector>

#include "core/chart_picture.h"
#include "core/shared_state.h"

class QCustomPlot;
class QCPAxisRect;
class QCPFinancial;
class QCPGraph;
class QWidget;
struct GraphDef;
struct GraphGroup;

// Panel state kept until the program exits.
struct ChartPanelState {
    bool g_my_strategy_start = false;  // set for good by "Load Strategy"
    bool g_grid_botumned = false;      // whether the lower panel exists
    std::size_t max_len_time = 0;      // longest series drawn so far; never decreases
};

class ChartPanel {
public:
    // `form` is the widget tree holding the menus (chart_comboBox_1..3), the radio
    // signal_single_signal and the indicator_ check boxes, found by object name.
    ChartPanel(QCustomPlot* widget, QWidget* form);

    void on_refresh_graph();       // rebuild, then data refresh and chart setup
    void on_refresh_data_graph();  // data refresh from the latest published set
    void rescale();                // "Rescale": fit, show the 19 newest candles, replot
    void setCustomPlot();
    void load_strategy() { state_.g_my_strategy_start = true; }

    // Adds one graph to the lower panel, creating the panel first if needed.
    QCPGraph* set_grid_botumn(const QString& name, const QPen& pen);
    // Gives graph `index` the series, newest value at keys[0]; out-of-range does nothing.
    void set_data_grph(int index, const std::vector<std::int64_t>& keys, const std::vector<double>& series);

    const ChartPanelState& state() const { return state_; }
    QCustomPlot* widget() const { return plot_; }
    QCPFinancial* candles() const { return candles_; }
    QCPAxisRect* lower_panel() const { return lower_; }

private:
    enum class Marker { None, Buy, Sell };
    // What the last rebuild added, graph by graph, so a refresh fills each graph
    // with the series it was built for.
    struct PlannedGraph {
        const GraphDef* graph = nullptr;
        Marker marker = Marker::None;
        bool rescale_after = false;
    };

    QString form_text(const char* name) const;
    bool form_checked(const char* name) const;
    void clear_plot();
    void plot_candlesticks(const QString& pair);
    void add_group(const GraphGroup& group);
    void add_marker(const char* name, const QColor& color, int shape, Marker marker);
    bool candlesticks_data(const ChartSeriesSet& set, const TimeTable& table);
    void fill_graphs(const ChartSeriesSet& set, const TimeTable& table);
    void show_nothing();
    void set_date_tickers();
    void fit_view();
    void fit_keys(const TimeTable& table);

    QCustomPlot* plot_;
    QPointer<QWidget> form_;
    ChartPanelState state_;
    QCPFinancial* candles_ = nullptr;
    QCPAxisRect* lower_ = nullptr;
    QString pair_;
    std::vector<PlannedGraph> plan_;
};
