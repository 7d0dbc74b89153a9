#pragma once
// The "History" dialog of the scoreboard tab: downloads the candles of some pairs, one
// time frame and some days back into the candle store, then scores every rule and the
// strategy over them, by pair and pooled, with a CSV export. The download and the
// scoring run on a job thread; the dialog only shows their progress and result.

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "history/history_run.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class ScoreTable;

class HistoryDialog : public QDialog {
    Q_OBJECT

public:
    // `pairs`: what the pairs field starts with (the scan list).
    explicit HistoryDialog(const std::vector<std::string>& pairs, QWidget* parent = nullptr);
    ~HistoryDialog() override;

    QLineEdit* pairs_field() const { return pairs_; }
    QComboBox* frame_menu() const { return frame_; }
    QComboBox* days_menu() const { return days_; }
    QComboBox* scope_menu() const { return scope_; }
    QComboBox* horizon_menu() const { return horizon_; }
    QPushButton* run_button() const { return run_; }
    QPushButton* cancel_button() const { return cancel_; }
    QPushButton* export_button() const { return export_; }
    QProgressBar* progress_bar() const { return progress_; }
    QLabel* status() const { return status_; }
    ScoreTable* table() const { return table_; }
    QLabel* trades() const { return trades_; }
    QPlainTextEdit* download_lines() const { return lines_; }
    // The result shown; null before the first run ends.
    const HistoryRunResult* result() const { return result_.get(); }

    // Writes the scores shown to `file` as CSV; answers the problem, "" when written.
    QString export_to(const QString& file);

signals:
    // A run ended and its result is shown (tests wait for it).
    void run_finished();

private:
    void start_run();
    void show_progress(const HistoryProgress& progress);
    void show_scoring();
    void finish_run();
    void show_scope();
    void set_running(bool running);

    QLineEdit* pairs_ = nullptr;
    QComboBox* frame_ = nullptr;
    QComboBox* days_ = nullptr;
    QPushButton* run_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* export_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QComboBox* scope_ = nullptr;
    QComboBox* horizon_ = nullptr;
    ScoreTable* table_ = nullptr;
    QLabel* trades_ = nullptr;
    QPlainTextEdit* lines_ = nullptr;
    std::unique_ptr<HistoryRunJob> job_;
    HistoryRequest request_;
    std::unique_ptr<HistoryRunResult> result_;
};
