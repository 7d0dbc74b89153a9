/*
 * Turns one scoreboard into rows of formatted, sortable cells. show_board keeps a copy and calls
 * fill, which makes a Line of sort keys for each series, sorts the rules apart from the strategy
 * and the baseline, and has put_row write the cells anew. A click on the header moves the sort
 * indicator, whose signal runs fill again on the kept copy, so a new order needs no new board.
 * Share cells also carry their interval text and verdict as item data, which the delegate reads
 * when it paints. Lines point into the kept board and must not outlive the fill that made them.
 */
#include "ui/score_table.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// Column titles and what each one means.
const char* const kColumns[][2] = {
    {"Rule", "Rule or strategy; greyed when switched off in the settings. The strategy and all candles stay on top"},
    {"Buys", "Buy signals: candles where the value turns to +1"},
    {"Up %",
     "Share of the scored buys followed by a higher close H candles later (flat ones aside), with its 95 % "
     "interval beside it: green when the whole interval lies above the share of all candles, red when below"},
    {"Buy mean %", "Mean change of the close H candles after a buy, in percent"},
    {"Buy median %", "Median change of the close H candles after a buy, in percent"},
    {"Sells", "Sell signals: candles where the value turns to -1"},
    {"Down %",
     "Share of the scored sells followed by a lower close H candles later (flat ones aside), with its 95 % "
     "interval beside it: green when the whole interval lies above the share of all candles, red when below"},
    {"Sell mean %", "Mean change of the close H candles after a sell, in percent"},
    {"Sell median %", "Median change of the close H candles after a sell, in percent"},
    {"Flat",
     "Signals followed by the very same close: neither a hit nor a miss (for all candles: the candles whose "
     "close H candles later is the same)"},
};
// Sizes the sort keys and the decimals below. The order of the titles matters too: line_of,
// kDecimals and kShareColumns count on these positions, so a column added or moved has to be
// followed there.
constexpr int kColumnCount = static_cast<int>(std::size(kColumns));
// Buys first, then sells: put_row walks this list in step with its own two lists of sides.
constexpr int kShareColumns[] = {2, 6};
constexpr int kIntervalRole = ScoreTable::kIntervalRole;
constexpr int kVerdictRole = ScoreTable::kVerdictRole;

// Draws a share cell's 95 % interval after its number, in grey, or green or red when
// the interval lies wholly above or below the baseline's share.
class IntervalDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Splits the cell in two: the base class draws the number in the left part, and the interval
    // goes into the strip kept free on the right. A cell without interval text is left to the base
    // class whole.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QString interval = index.data(kIntervalRole).toString();
        if (interval.isEmpty()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem share = option;
        // With a text 60 pixels wide the strip takes 60 + 2 * 5 = 70. In a cell reaching from 0 to
        // 149 the number's part then ends at 79 and the interval's part starts at 80, so the two
        // neither overlap nor leave a gap.
        const int width = interval_width(option, interval);
        share.rect.setRight(option.rect.right() - width);
        QStyledItemDelegate::paint(painter, share, index);
        QRect rest = option.rect;
        rest.setLeft(share.rect.right() + 1);
        // The base class paints the selection in the narrowed part alone, so the strip needs its
        // own highlight or a selected cell would look half selected.
        if (option.state & QStyle::State_Selected) painter->fillRect(rest, option.palette.highlight());
        const int verdict = index.data(kVerdictRole).toInt();
        // The view paints its other cells with the same painter, so the pen has to be put back
        // afterwards.
        painter->save();
        painter->setPen(verdict > 0 ? QColor(40, 160, 70) : verdict < 0 ? QColor(210, 60, 50) : QColor(140, 140, 140));
        painter->drawText(rest.adjusted(kGap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, interval);
        painter->restore();
    }

    // Asks for the same extra width that paint takes away. The columns are sized to their
    // contents, so without it the number would be squeezed by the interval.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QString interval = index.data(kIntervalRole).toString();
        if (!interval.isEmpty()) size.rwidth() += interval_width(option, interval);
        return size;
    }

private:
    static constexpr int kGap = 5;
    // Shared by paint and sizeHint so that the width asked for and the width used cannot drift
    // apart.
    static int interval_width(const QStyleOptionViewItem& option, const QString& interval) {
        return option.fontMetrics.horizontalAdvance(interval) + 2 * kGap;
    }
};

// One table row: the scores and the number each column sorts by (NaN: none, shown "-").
struct Line {
    // Not owned: points to a row or the baseline of the board that fill is showing.
    const SeriesScore* score;
    bool baseline;
    std::array<double, kColumnCount> keys;
};

// An empty text stands for "no interval" and makes the delegate draw a plain cell. Otherwise both
// bounds get one decimal, as in "[48.2, 61.7]".
QString interval_text(const DirectionScore& d) {
    const ShareInterval ci = d.hit_interval();
    if (std::isnan(ci.low)) return {};
    return QString("[%1, %2]").arg(ci.low, 0, 'f', 1).arg(ci.high, 0, 'f', 1);
}

// Both comparisons are strict, so an interval that just touches the baseline counts as lying
// across it. Against a share of 50, [52, 60] gives 1, [40, 48] gives -1, and [48, 60] or [50, 60]
// gives 0.
int verdict(const DirectionScore& d, double baseline_share) {
    const ShareInterval ci = d.hit_interval();
    if (std::isnan(ci.low) || std::isnan(baseline_share)) return 0;
    return ci.low > baseline_share ? 1 : ci.high < baseline_share ? -1 : 0;
}

// Fills the keys in the order of the column titles: 0 the rule order, 1 to 4 the buys, 5 to 8 the
// sells, which leaves c at 9 for the flat column. `order` is the row's place in the board, so
// sorting the first column ascending restores the board's order.
Line line_of(const SeriesScore& s, bool baseline, int order) {
    Line l{&s, baseline, {}};
    l.keys[0] = order;
    int c = 1;
    for (const DirectionScore* d : {&s.buys, &s.sells}) {
        l.keys[c++] = d->count;
        l.keys[c++] = d->hit_share();
        l.keys[c++] = d->mean_change;
        l.keys[c++] = d->median_change;
    }
    // The baseline scores every candle both ways: a flat candle is one candle, not two.
    l.keys[c] = baseline ? s.buys.flats : s.buys.flats + s.sells.flats;
    return l;
}

// Builds a cell that nobody owns yet; the table takes it over in setItem.
QTableWidgetItem* number_item(double value, int decimals) {
    auto* item = new QTableWidgetItem(std::isnan(value) ? QString("-") : QString::number(value, 'f', decimals));
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

// Writes every cell of the row with new items. The items have to be in place before the later
// loops run, because those fetch them back from the table to add the interval, the flags and the
// font.
void put_row(QTableWidget* table, int row, const Line& l, const SeriesScore& baseline) {
    const SeriesScore& s = *l.score;
    table->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(s.name)));
    // One entry per column: counts without decimals, shares with one, changes in percent with
    // three.
    constexpr int kDecimals[kColumnCount] = {0, 0, 1, 3, 3, 0, 1, 3, 3, 0};
    for (int c = 1; c < kColumnCount; ++c)
        table->setItem(row, c, number_item(l.keys[static_cast<size_t>(c)], kDecimals[c]));
    // Each share with its 95 % interval, set against the baseline's share of the same side.
    const DirectionScore* sides[] = {&s.buys, &s.sells};
    const DirectionScore* base_sides[] = {&baseline.buys, &baseline.sells};
    for (size_t k = 0; k < 2; ++k) {
        QTableWidgetItem* item = table->item(row, kShareColumns[k]);
        item->setData(kIntervalRole, interval_text(*sides[k]));
        // The baseline would be measured against its own share, so its interval stays neutral
        // grey.
        item->setData(kVerdictRole, l.baseline ? 0 : verdict(*sides[k], base_sides[k]->hit_share()));
    }
    // The strategy is recognised by its name here, whereas fill finds it by its place in the
    // board, so the bold type depends on this exact text.
    const bool pinned = l.baseline || s.name == "Strategy";
    for (int c = 0; c < kColumnCount; ++c) {
        QTableWidgetItem* item = table->item(row, c);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        // Switched off in the settings: shown, greyed, for what switching it on would give.
        if (!s.enabled) item->setForeground(QColor(140, 140, 140));
        if (pinned) {
            QFont f = item->font();
            f.setBold(true);
            item->setFont(f);
        }
    }
    if (!s.enabled) table->item(row, 0)->setToolTip("Switched off in the settings");
}

// The rules in the order asked for; rows without a number in the column last either way.
void sort_rules(std::vector<Line>& rules, int column, Qt::SortOrder order) {
    // Keeps the index inside the keys when the header names no valid section; -1, for example,
    // sorts by the first column.
    const size_t c = static_cast<size_t>(std::clamp(column, 0, kColumnCount - 1));
    // Stable, so rules with equal keys keep the order of the board in both directions.
    std::stable_sort(rules.begin(), rules.end(), [c, order](const Line& a, const Line& b) {
        const double x = a.keys[c], y = b.keys[c];
        // A plain comparison is false for NaN both ways, which would break the ordering that the
        // sort relies on. Here a number precedes NaN whatever the direction, and two NaNs count as
        // equal: 3, NaN, 7 in descending order becomes 7, 3, NaN.
        if (std::isnan(x) || std::isnan(y)) return !std::isnan(x) && std::isnan(y);
        return order == Qt::AscendingOrder ? x < y : x > y;
    });
}

}  // namespace

ScoreTable::ScoreTable(QWidget* parent) : QTableWidget(parent) {
    setColumnCount(kColumnCount);
    for (int c = 0; c < kColumnCount; ++c) {
        auto* header = new QTableWidgetItem(kColumns[c][0]);
        header->setToolTip(kColumns[c][1]);
        setHorizontalHeaderItem(c, header);
    }
    verticalHeader()->setVisible(false);
    // Every figure readable at its full width; a narrow window scrolls the table sideways.
    horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The table sorts itself (the strategy and the baseline stay on top): the header only
    // shows and flips the order.
    setSortingEnabled(false);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorShown(true);
    // Set before the signal is connected, so choosing the first order does not run fill.
    horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);  // rule order
    // The view does not take ownership of a delegate; making the table its parent gets it deleted.
    for (int c : kShareColumns) setItemDelegateForColumn(c, new IntervalDelegate(this));
    connect(horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, [this] { fill(); });
}

// The copy lets the caller replace or drop its board while later header clicks still sort this
// one.
void ScoreTable::show_board(const Scoreboard* board) {
    if (board)
        board_ = *board;
    else
        board_.reset();
    fill();
}

// Rebuilds the whole table from the kept board and the header's current order. A kept board must
// have at least one row, since its last row is read as the strategy.
void ScoreTable::fill() {
    if (!board_) {
        setRowCount(0);
        return;
    }
    const Scoreboard& board = *board_;
    // The strategy (the last row of the board) and the baseline on top, then the rules.
    std::vector<Line> lines = {line_of(board.rows.back(), false, static_cast<int>(board.rows.size()) - 1),
                               line_of(board.baseline, true, static_cast<int>(board.rows.size()))};
    std::vector<Line> rules;
    // Stops one short of the end, because the last row is the strategy and already stands on top.
    for (size_t r = 0; r + 1 < board.rows.size(); ++r)
        rules.push_back(line_of(board.rows[r], false, static_cast<int>(r)));
    const QHeaderView* header = horizontalHeader();
    sort_rules(rules, header->sortIndicatorSection(), header->sortIndicatorOrder());
    lines.insert(lines.end(), rules.begin(), rules.end());
    // Painting is held back while the rows are replaced, so the table is redrawn once rather than
    // cell by cell.
    setUpdatesEnabled(false);
    setRowCount(static_cast<int>(lines.size()));
    for (size_t row = 0; row < lines.size(); ++row) put_row(this, static_cast<int>(row), lines[row], board.baseline);
    setUpdatesEnabled(true);
}
