/*
 * Builds the tab and keeps its status, table and curves in step with the data the engine hands
 * over. Chart-pair snapshots, all-pairs scores and scan progress arrive as signals; each handler
 * stores what it got and redraws the parts that depend on it. The two menus choose what the table
 * shows: chosen_board turns their positions into one board, and fill_table passes that on. The
 * curves come from the chart-pair snapshot and are hidden in the other scopes. The chart's current
 * pair is not signalled here but read whenever the status is built, so refresh has to be called
 * when it changes.
 */
#include "ui/scoreboard_tab.h"

#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/shared_state.h"
#include "qcustomplot.h"
#include "signals/all_pairs.h"
#include "signals/scoreboard.h"
#include "ui/engine_events.h"
#include "ui/history_dialog.h"
#include "ui/journal_pane.h"
#include "ui/score_table.h"

namespace {

constexpr int kOfferedPairs = 20;  // scanned pairs the status names at most
// The scope menu's fixed entries; the pairs follow them.
constexpr int kChartScope = 0, kAllPairsScope = 1, kFirstPairScope = 2;

// Each link's target is the pair's own name, which is what the label reports when it is clicked.
// With 23 pairs the text has twenty links and ends in " and 3 more". Names are escaped because the
// status is rich text.
QString pair_links(const std::vector<std::string>& pairs) {
    QStringList links;
    for (size_t i = 0; i < pairs.size() && i < static_cast<size_t>(kOfferedPairs); ++i) {
        const QString p = QString::fromStdString(pairs[i]).toHtmlEscaped();
        links << QString("<a href=\"%1\">%1</a>").arg(p);
    }
    QString text = links.join(", ");
    if (pairs.size() > static_cast<size_t>(kOfferedPairs))
        text += QString(" and %1 more").arg(pairs.size() - static_cast<size_t>(kOfferedPairs));
    return text;
}

// What the tab waits for when it shows nothing of the chart's pair; "" when it shows it.
QString chart_pair_note(const std::string& chart, const std::string& shown, const ScanProgress& progress) {
    // Any one of these shows that scanning has begun: a run in progress, a known total or the end
    // of an earlier run.
    const bool started = progress.running || progress.total > 0 || progress.last_end > 0;
    if (!started) return shown.empty() ? "No scan of the chart pair yet: press \"Start Bot\"." : "";
    if (chart.empty() || chart == shown) return "";
    const QString pair = QString::fromStdString(chart).toHtmlEscaped();
    const std::vector<std::string>& list = progress.scan_list;
    // A pair outside the list will not be reached by waiting, so this is settled before the
    // messages that promise a later scan.
    if (std::find(list.begin(), list.end(), chart) == list.end()) {
        if (list.empty()) return QString("The chart's pair %1 is not scanned: the scan list is empty.").arg(pair);
        return QString(
                   "The chart's pair %1 is not scanned: it is not in the scan list of the saved settings. "
                   "Scanned pairs (click one to chart it): %2.")
            .arg(pair, pair_links(list));
    }
    // The list cannot be empty at this point, since the chart's pair was found in it, so taking
    // its front is valid.
    if (progress.first_run && progress.running)
        return QString("The first run after start scans %1 only; %2 follows in the next run.")
            .arg(QString::fromStdString(list.front()).toHtmlEscaped(), pair);
    return QString("Waiting for the scan to reach %1.").arg(pair);
}

}  // namespace

// Builds the widgets from top to bottom and connects the menus and the engine's signals at the
// end, once everything their handlers touch exists.
ScoreboardTab::ScoreboardTab(QWidget* parent) : QWidget(parent) {
    setObjectName("scoreboardTab");
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("Scope:"));
    scope_ = new QComboBox;
    scope_->setObjectName("scoreboardScope");
    scope_->setToolTip(
        "Chart pair: the chart's pair on the candles of its latest scan. All pairs: each rule's signals pooled over "
        "every pair of the scan list. Or one scanned pair.");
    // These two must be added first and in this order, to match kChartScope and kAllPairsScope.
    scope_->addItem("Chart pair");
    scope_->addItem("All pairs");
    scope_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    top->addWidget(scope_);
    top->addWidget(new QLabel("Candles ahead:"));
    horizon_ = new QComboBox;
    horizon_->setObjectName("scoreboardHorizon");
    // An entry's position, not its number, later picks the board, so the boards of each scope have
    // to come in the order of kScoreHorizons.
    for (int h : kScoreHorizons) horizon_->addItem(QString::number(h), h);
    top->addWidget(horizon_);
    status_ = new QLabel("No scan of the chart pair yet: press \"Start Bot\".");
    status_->setObjectName("scoreboardStatus");
    status_->setTextFormat(Qt::RichText);
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Signal to signal: the link's target, a pair name, goes out unchanged as the requested pair.
    connect(status_, &QLabel::linkActivated, this, &ScoreboardTab::chart_pair_requested);
    top->addWidget(status_, 1);
    auto* history = new QPushButton("History...");
    history->setObjectName("scoreboardHistory");
    history->setToolTip(
        "Score every rule and the strategy over months of candles: fetch them into the candle store, then score "
        "them by pair and pooled");
    connect(history, &QPushButton::clicked, this, &ScoreboardTab::open_history);
    top->addWidget(history);
    layout->addLayout(top);

    auto* split = new QSplitter(Qt::Vertical);
    table_ = new ScoreTable;
    table_->setObjectName("scoreboardTable");
    split->addWidget(table_);

    plot_ = new QCustomPlot;
    plot_->setObjectName("scoreboardPlot");
    plot_->setMinimumHeight(160);
    // The order of creation fixes the indices that fill_plot uses: 0 for the strategy, 1 for the
    // candles' own change.
    plot_->addGraph();
    plot_->graph(0)->setName("Following the strategy's markers");
    plot_->graph(0)->setPen(QPen(QColor(255, 115, 45), 2));
    plot_->addGraph();
    plot_->graph(1)->setName("The candles' own change");
    plot_->graph(1)->setPen(QPen(QColor(80, 150, 220), 1));
    // The keys are the local wall-clock reading labelled UTC, as the chart keys them:
    // read as UTC they show that reading in any zone.
    auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
    ticker->setDateTimeFormat("dd.MM\nhh:mm");
    ticker->setDateTimeSpec(Qt::UTC);
    plot_->xAxis->setTicker(ticker);
    plot_->yAxis->setLabel("%");
    // The legend in a row of its own above the curves, so that it covers none of them.
    plot_->legend->setVisible(true);
    // Taking the legend out of the inset layout releases it without deleting it. The inserted row
    // then pushes the axis rect down to row 1, which leaves row 0 free for the legend.
    plot_->axisRect()->insetLayout()->take(plot_->legend);
    plot_->plotLayout()->insertRow(0);
    plot_->plotLayout()->addElement(0, 0, plot_->legend);
    // A tiny stretch factor keeps the legend's row near its minimum height and leaves the rest to
    // the curves.
    plot_->plotLayout()->setRowStretchFactor(0, 0.001);
    plot_->legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    plot_->legend->setMargins(QMargins(4, 1, 4, 1));
    QFont legend_font = plot_->legend->font();
    legend_font.setPointSizeF(legend_font.pointSizeF() * 0.8);
    plot_->legend->setFont(legend_font);
    plot_->legend->setBorderPen(Qt::NoPen);
    plot_->legend->setBrush(Qt::NoBrush);
    plot_note_ = new QCPItemText(plot_);
    plot_note_->setClipToAxisRect(false);
    // Placed by fractions of the axis rect, halfway across and a quarter of the way down, so the
    // note stays put when the curves are dragged or zoomed.
    plot_note_->position->setType(QCPItemPosition::ptAxisRectRatio);
    plot_note_->position->setCoords(0.5, 0.25);
    plot_note_->setPositionAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    plot_note_->setColor(QColor(255, 115, 45));
    plot_note_->setVisible(false);
    plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    split->addWidget(plot_);

    journal_ = new JournalPane;
    split->addWidget(journal_);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    split->setStretchFactor(2, 2);
    layout->addWidget(split, 1);

    connect(journal_->export_button(), &QPushButton::clicked, this, [this] {
        const QString csv = QFileDialog::getSaveFileName(this, "Export the signal journal", "Signals.csv",
                                                         "CSV files (*.csv);;All files (*)");
        // A cancelled file dialog returns an empty name, and then nothing is exported.
        if (!csv.isEmpty()) journal_->start_export(csv);
    });
    // The outcome in a box that does not hold the event loop (the window goes on).
    connect(journal_, &JournalPane::export_finished, this, [this](const QString& csv, const QString& error) {
        auto* box = new QMessageBox(
            error.isEmpty() ? QMessageBox::Information : QMessageBox::Warning, "Signal journal",
            error.isEmpty() ? "The journal was written to " + csv : "The journal could not be exported:\n" + error,
            QMessageBox::Ok, this);
        // open() returns at once and no pointer to the box is kept, so the box has to delete
        // itself when it is closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });

    // Connected after both menus were filled: adding their first entries changes the current
    // index, which would otherwise have run these handlers before the table and the plot were
    // made.
    connect(horizon_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { fill_table(); });
    connect(scope_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { show_scope(); });
    connect(&engine_events(), &EngineEvents::scoreboard, this, &ScoreboardTab::show_snapshot);
    connect(&engine_events(), &EngineEvents::all_pairs, this, &ScoreboardTab::show_all_pairs);
    // Progress changes nothing but the wording of the status, so the table and the curves are left
    // alone. The copy also supplies the scan list to open_history.
    connect(&engine_events(), &EngineEvents::scan_progress, this, [this](const ScanProgress& progress) {
        progress_ = progress;
        show_status();
    });
}

// The dialog gets its pairs when it is made, from the latest progress or, while that lists none,
// from the settings. Later calls bring the same dialog back with the pairs it was given then.
void ScoreboardTab::open_history() {
    if (!history_) {
        std::vector<std::string> pairs = progress_.scan_list;
        if (pairs.empty()) pairs = history_settings().final_pair_sym_list;
        history_ = new HistoryDialog(pairs, this);
    }
    history_->show();
    // The dialog may already be open behind another window, where show alone would not bring it
    // forward.
    history_->raise();
    history_->activateWindow();
}

// Defined here because the header merely declares ScoreTable, and the conversion to its base class
// needs the full type.
QTableWidget* ScoreboardTab::table() const {
    return table_;
}

ScoreboardTab::~ScoreboardTab() = default;

QTableView* ScoreboardTab::journal_table() const {
    return journal_->table();
}

QLabel* ScoreboardTab::journal_status() const {
    return journal_->status();
}

// A change of the chart's pair affects the status alone; the table and the curves keep the last
// snapshot until the next one arrives.
void ScoreboardTab::refresh() {
    show_status();
}

// The snapshot must not be null, because fill_plot reads it unchecked. The curves are filled even
// while another scope hides them, so going back to the chart pair shows the current ones.
void ScoreboardTab::show_snapshot(std::shared_ptr<const ScoreboardSnapshot> snapshot) {
    shown_ = std::move(snapshot);
    scored_at_ = QTime::currentTime().toString("HH:mm:ss");
    show_status();
    fill_table();
    fill_plot();
}

void ScoreboardTab::show_all_pairs(std::shared_ptr<const AllPairsScores> scores) {
    all_ = std::move(scores);
    all_scored_at_ = QTime::currentTime().toString("HH:mm:ss");
    // The menu has to match the new scores before the status and the table are built, since both
    // look up the chosen pair by the menu's text.
    fill_scope_menu();
    // The chart scope shows nothing taken from these scores.
    if (scope_->currentIndex() == kChartScope) return;
    show_status();
    fill_table();
}

// The pairs of the latest scores after the two fixed entries; the pair chosen stays
// chosen while it is scored.
void ScoreboardTab::fill_scope_menu() {
    QStringList pairs;
    if (all_)
        for (const PairScoreboards& p : all_->pairs) pairs << QString::fromStdString(p.pair);
    QStringList had;
    for (int i = kFirstPairScope; i < scope_->count(); ++i) had << scope_->itemText(i);
    // A run that scored the same pairs in the same order leaves the menu untouched.
    if (had == pairs) return;
    const QString chosen = scope_->currentText();
    const int index = scope_->currentIndex();
    {
        // Removing and adding entries moves the current index, and each move would redraw the tab
        // for a scope nobody chose.
        const QSignalBlocker quiet(scope_);
        while (scope_->count() > kFirstPairScope) scope_->removeItem(kFirstPairScope);
        scope_->addItems(pairs);
        // A fixed entry keeps its index, while a pair is searched for by name, as its position may
        // have shifted. A pair chosen at index 4 that now stands third moves to index 4 again,
        // since two fixed entries precede it; one that has gone gives -1 and falls back to "All
        // pairs".
        const int again = index >= kFirstPairScope ? scope_->findText(chosen) : index;
        scope_->setCurrentIndex(again >= 0 ? again : kAllPairsScope);
    }
    // The menu's signals were blocked, so a changed index has to be acted on here.
    if (scope_->currentIndex() != index) show_scope();
}

void ScoreboardTab::show_scope() {
    // The curves follow the chart pair's markers; the other scopes have none.
    plot_->setVisible(scope_->currentIndex() == kChartScope);
    show_status();
    fill_table();
}

// The result points into the stored snapshot or scores and is valid until the next ones replace
// them. Callers use it at once or copy it.
const Scoreboard* ScoreboardTab::chosen_board() const {
    const int scope = scope_->currentIndex();
    const std::vector<Scoreboard>* boards = nullptr;
    if (scope == kChartScope && shown_) {
        boards = &shown_->boards;
    } else if (scope == kAllPairsScope && all_) {
        boards = &all_->pooled;
    } else if (scope >= kFirstPairScope && all_) {
        const std::string pair = scope_->currentText().toStdString();
        for (const PairScoreboards& p : all_->pairs)
            if (p.pair == pair) boards = &p.boards;
    }
    const int pick = horizon_->currentIndex();
    // A menu without a selection gives -1, and a scope may hold fewer boards than there are
    // horizons; both count as having no board.
    if (!boards || pick < 0 || static_cast<size_t>(pick) >= boards->size()) return nullptr;
    const Scoreboard* board = &(*boards)[static_cast<size_t>(pick)];
    // A board without rows is held back because ScoreTable reads the last row of whatever board it
    // gets.
    return board->rows.empty() ? nullptr : board;
}

// Builds the text for the chosen scope. In the chart scope it joins up to two parts: what is
// shown, and why that is not the chart's present pair.
void ScoreboardTab::show_status() {
    QString text;
    const int scope = scope_->currentIndex();
    if (scope != kChartScope) {
        const bool started = progress_.running || progress_.total > 0 || progress_.last_end > 0;
        if (!all_) {
            text = started ? "Every pair of the scan list is scored after each scan run; waiting for the first."
                           : "No scan yet: press \"Start Bot\".";
        } else if (scope == kAllPairsScope) {
            text = QString(
                       "All pairs: %1 pairs of the scan list on %2, %3 candles, each rule's signals pooled; "
                       "scored at %4")
                       .arg(all_->pairs.size())
                       .arg(QString::fromStdString(all_->time_frame).toHtmlEscaped())
                       .arg(all_->candles)
                       .arg(all_scored_at_);
        } else {
            // The menu's pair entries were filled from these same scores, so the name is looked up
            // among them again rather than by position.
            const std::string pair = scope_->currentText().toStdString();
            for (const PairScoreboards& p : all_->pairs)
                if (p.pair == pair)
                    text = QString("%1 on %2, %3 candles of the latest scan, scored at %4")
                               .arg(QString::fromStdString(pair).toHtmlEscaped(),
                                    QString::fromStdString(all_->time_frame).toHtmlEscaped())
                               .arg(p.candles)
                               .arg(all_scored_at_);
        }
        // Each progress report comes through here, so an unchanged text is not set again.
        if (status_->text() != text) status_->setText(text);
        return;
    }
    // Read afresh each time, because the chart may have moved to another pair since the snapshot
    // came.
    const std::string chart = *g_chart_pair.get();
    const QString note = chart_pair_note(chart, shown_ ? shown_->pair : std::string(), progress_);
    if (shown_)
        text = QString("%1 on %2, %3 candles, scored at %4")
                   .arg(QString::fromStdString(shown_->pair).toHtmlEscaped(),
                        QString::fromStdString(shown_->time_frame).toHtmlEscaped())
                   .arg(shown_->closes.size())
                   .arg(scored_at_);
    // After a change of pair the old snapshot stays described, followed by the note on what the
    // new pair is waiting for. Without a snapshot the note stands alone.
    if (!note.isEmpty()) text = text.isEmpty() ? note : text + ". " + note;
    if (status_->text() != text) status_->setText(text);
}

void ScoreboardTab::fill_table() {
    const Scoreboard* chosen = chosen_board();
    if (!chosen) {
        if (scope_->currentIndex() != kChartScope) table_->show_board(nullptr);
        return;
    }
    // The table makes its own copy, so the board may be replaced afterwards.
    table_->show_board(chosen);
}

// Needs a snapshot whose two curves have a value for each close. It draws both curves over the
// same keys and replaces whatever was drawn before.
void ScoreboardTab::fill_plot() {
    QVector<double> x, strategy, hold;
    const size_t n = shown_->closes.size();
    for (size_t i = 0; i < n; ++i) {
        // Candles without a value in the candles' own curve are dropped from both curves, which
        // keeps the three vectors equally long.
        if (std::isnan(shown_->hold_curve[i])) continue;
        x.push_back(static_cast<double>(i < shown_->times.size() ? shown_->times[i] : static_cast<std::int64_t>(i)));
        strategy.push_back(shown_->strategy_curve[i]);
        hold.push_back(shown_->hold_curve[i]);
    }
    // A strategy without a single marker never was in the market: a line at 0 would
    // look like a result.
    bool fired = false;
    // The strategy is the last row of a board, and its signal counts are taken from the first
    // horizon's board. With no board or no rows it counts as not having fired.
    if (!shown_->boards.empty() && !shown_->boards.front().rows.empty()) {
        const SeriesScore& s = shown_->boards.front().rows.back();
        fired = s.buys.count + s.sells.count > 0;
    }
    if (fired)
        plot_->graph(0)->setData(x, strategy, true);
    else
        plot_->graph(0)->data()->clear();
    plot_note_->setText(fired ? QString() : "The strategy gave no buy or sell signal on these candles.");
    plot_note_->setVisible(!fired);
    // The last argument says that the keys are sorted already, so the plot does not sort them
    // itself: the times have to rise from candle to candle.
    plot_->graph(1)->setData(x, hold, true);
    // Done after both graphs have their data, so the axes fit what is drawn now. It also drops any
    // zoom or drag the user had made.
    plot_->rescaleAxes();
    plot_->replot();
}
