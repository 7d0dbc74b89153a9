#pragma once
// The journal pane of the "Scoreboard" tab: the newest signals of the last seven days
// from Signals.sqlite, with the change since each from its pair's latest close, and the
// CSV export. The engine's journal job reads and measures the rows (journal/journal_view.h)
// while the pane is shown and hands them over through the GUI bridge; the export runs on
// a job thread of its own. The GUI thread only swaps in finished rows, so its share
// stays the same at any journal size.

#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "journal/journal_view.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;
class QTimer;
class JournalModel;

// "+5.00 (right)": the change in percent with whether it went the signal's way (a
// sell followed by a fall is right); just the change for a signal of no direction.
QString change_text(double change_percent, int direction);

class JournalPane : public QWidget {
    Q_OBJECT

public:
    static constexpr std::size_t kShownRows = JournalStats::kShownRows;
    static constexpr std::int64_t kJournalDays = JournalStats::kJournalDays;

    explicit JournalPane(QWidget* parent = nullptr);
    // An export in progress is stopped.
    ~JournalPane() override;

    // Has the journal read again, changed or not.
    void refresh();
    // Starts writing the whole journal to `csv` on a job thread; export_finished tells
    // the outcome. False when an export is running already.
    bool start_export(const QString& csv);
    // Puts a finished view in the table (the GUI thread's whole share of a refresh).
    void show_view(std::shared_ptr<const JournalView> view);
    // Reads of the journal started since the pane was made, and whether the pane waits
    // for one (tests).
    int reads_started() const;
    bool reading() const;
    bool exporting() const { return export_.valid(); }

    QTableView* table() const { return table_; }
    QLabel* status() const { return status_; }
    QProgressBar* export_progress() const { return progress_; }
    QPushButton* export_button() const { return export_button_; }

signals:
    // `error` is empty when the file was written.
    void export_finished(const QString& csv, const QString& error);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void watch(bool on);
    void poll_export();

    QLabel* status_ = nullptr;
    QPushButton* export_button_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QTableView* table_ = nullptr;
    JournalModel* model_ = nullptr;
    QTimer* export_poll_ = nullptr;
    bool sized_ = false;     // columns sized to the first rows shown
    bool watching_ = false;  // the journal job follows the journal for this pane
    int reads_before_ = 0;   // the journal job's reads before this pane was made
    int shown_read_ = 0;     // the read of the view shown

    std::future<QString> export_;
    QString export_file_;
    std::shared_ptr<std::atomic<int>> export_percent_;
    std::shared_ptr<std::atomic<bool>> export_stop_;
};
