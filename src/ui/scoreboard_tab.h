#pragma once
// The "Scoreboard" tab: how each rule and the strategy have done on the chart pair's
// candles of the latest scan, per horizon, with the result of following the
// strategy's markers beside the candles' own change, and the journal pane below.

#include <QWidget>
#include <cstdint>
#include <memory>

#include "core/gui_bridge.h"

class QComboBox;
class QLabel;
class QTableWidget;
class ScoreTable;
class HistoryDialog;
class QTableView;
class QCustomPlot;
class QCPItemText;
class JournalPane;
struct ScoreboardSnapshot;
struct AllPairsScores;
struct Scoreboard;

class ScoreboardTab : public QWidget {
    Q_OBJECT

public:
    explicit ScoreboardTab(QWidget* parent = nullptr);
    ~ScoreboardTab() override;

    // Says again what the tab waits for when the chart's pair has no snapshot (the
    // window calls it when the chart's pair changes).
    void refresh();
    // Shows `snapshot` at the chosen horizon: each one the scan hands over arrives here.
    void show_snapshot(std::shared_ptr<const ScoreboardSnapshot> snapshot);
    // Takes the scores of every scanned pair (the "All pairs" scope and one scope per pair).
    void show_all_pairs(std::shared_ptr<const AllPairsScores> scores);

    QTableWidget* table() const;
    JournalPane* journal() const { return journal_; }
    QTableView* journal_table() const;
    QLabel* journal_status() const;
    QComboBox* horizon_menu() const { return horizon_; }
    // "Chart pair", "All pairs", then each scored pair by name.
    QComboBox* scope_menu() const { return scope_; }
    QCustomPlot* plot() const { return plot_; }
    QLabel* status() const { return status_; }
    // The History dialog, made the first time "History..." is pressed; null until then.
    HistoryDialog* history_dialog() const { return history_; }
    // What "History..." does: shows the dialog, its pairs the scan list.
    void open_history();

signals:
    // The user picked one of the scanned pairs the status offers for the chart.
    void chart_pair_requested(const QString& pair);

private:
    void fill_table();
    void fill_plot();
    void show_status();
    void show_scope();
    void fill_scope_menu();
    // The board of the chosen scope and horizon; nullptr when the scope has none yet.
    const Scoreboard* chosen_board() const;

    QComboBox* scope_ = nullptr;
    QComboBox* horizon_ = nullptr;
    QLabel* status_ = nullptr;
    ScoreTable* table_ = nullptr;
    QCustomPlot* plot_ = nullptr;
    QCPItemText* plot_note_ = nullptr;
    JournalPane* journal_ = nullptr;
    HistoryDialog* history_ = nullptr;
    std::shared_ptr<const ScoreboardSnapshot> shown_;
    QString scored_at_;  // when the snapshot shown arrived
    std::shared_ptr<const AllPairsScores> all_;
    QString all_scored_at_;  // when the all-pairs scores arrived
    ScanProgress progress_;  // as the scan last handed it over
};
