#pragma once
// What the chart can draw: the graphs of each indicator-menu entry and of each
// strategy check box, with their names, pens, panel and the series that fill them.

#include <QColor>
#include <QString>
#include <QStringList>
#include <vector>

#include "core/shared_state.h"

// Picks one series out of the published set (an empty series when the set lacks it).
using SeriesPick = const std::vector<double>& (*)(const ChartSeriesSet&);

struct GraphDef {
    const char* name;
    QColor color;
    SeriesPick series;
};

// The graphs one menu entry or one check box adds, in order.
struct GraphGroup {
    const char* key;  // menu text or check-box object name
    bool lower;       // oscillators go to the lower panel
    int scatter;      // circle size for dot-only graphs, 0 for lines
    std::vector<GraphDef> graphs;
};

// Indicator menus: entries after "None", in menu order.
const std::vector<GraphGroup>& menu_graph_table();
// Strategy overlays: one group per indicator check box that draws, in drawing order.
const std::vector<GraphGroup>& overlay_graph_table();
// The menu entry called `text`, or nullptr ("None", empty text, unknown).
const GraphGroup* menu_group(const QString& text);

// The items of both indicator menus, "None" first.
const QStringList& indicator_menu_items();

inline const QColor kOrange{255, 160, 0};
