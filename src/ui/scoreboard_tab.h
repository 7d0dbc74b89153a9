#pragma once
// The "Scoreboard" tab: how each rule and the strategy have done on the chart pair's
// candles of the latest scan, per horizon, with the result of following the
// strategy's markers beside the candles' own change.

#include <QWidget>
#include <cstdint>
#include <memory>

class QComboBox;
class QLabel;
class QTableWidget;
class QCustomPlot;
class QTimer;
struct ScoreboardSnapshot;

class ScoreboardTab : public QWidget {
    Q_OBJECT

public:
    explicit ScoreboardTab(QWidget* parent = nullptr);
    ~ScoreboardTab() override;

    // Shows the latest snapshot the scan published, when it is newer than the one shown.
    void refresh();
    // Shows `snapshot` at the chosen horizon.
    void show_snapshot(std::shared_ptr<const ScoreboardSnapshot> snapshot);

    // Reads the journal's signals of the last seven days into the journal table.
    void refresh_journal();
    // Writes the whole journal to `csv`; returns the error text, empty on success.
    QString export_journal(const QString& csv);

    QTableWidget* table() const { return table_; }
    QTableWidget* journal_table() const { return journal_; }
    QLabel* journal_status() const { return journal_status_; }
    QComboBox* horizon_menu() const { return horizon_; }
    QCustomPlot* plot() const { return plot_; }
    QLabel* status() const { return status_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fill_table();
    void fill_plot();

    QComboBox* horizon_ = nullptr;
    QLabel* status_ = nullptr;
    QTableWidget* table_ = nullptr;
    QCustomPlot* plot_ = nullptr;
    QTimer* poll_ = nullptr;
    QTableWidget* journal_ = nullptr;
    QLabel* journal_status_ = nullptr;
    QTimer* journal_poll_ = nullptr;
    std::shared_ptr<const ScoreboardSnapshot> shown_;
};
