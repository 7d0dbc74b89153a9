#pragma once
// The journal pane of the "Scoreboard" tab: the newest signals of the last seven days
// from Signals.sqlite, with the change since each from its pair's latest close, and the
// CSV export. Reading and export run on job threads; the GUI thread only swaps in
// finished rows, so its share stays the same at any journal size.

#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <vector>

#include "journal/journal.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;
class QTimer;
class JournalModel;

// One journal row as the pane shows it; the texts are made on the job thread.
struct JournalRow {
    QString time, pair, frame, kind, signal, channel, delivered, close;
    std::string pair_key;  // for the latest close
    double close_value;    // NaN when the report had none
    int direction = 0;     // +1 a buy, -1 a sell, 0 neither: decides "right" or "wrong"
    bool was_delivered = false;
};

// What one read of the journal gives the pane.
struct JournalRows {
    std::vector<JournalRow> rows;  // newest first, at most JournalPane::kShownRows
    std::int64_t total = 0;        // signals of the span in all
    bool missing = false;          // no journal file in this folder
    QString error;                 // the journal cannot be read
};

// The signals made from `now` - kJournalDays days to `now` + kJournalAheadSeconds (a
// clock a little ahead is forgiven; rows of a clock far ahead are left out), newest first.
JournalRows read_journal_rows(const std::filesystem::path& file, std::int64_t now, std::size_t limit);

// +1 when the signal says buy, -1 sell, 0 neither: the strategy's own signal; else the
// rules' when they all agree; for a pattern the way it points (a top falls, a bottom rises).
int signal_direction(const JournalEntry& e);

// "+5.00 (right)": the change in percent with whether it went the signal's way (a
// sell followed by a fall is right); just the change for a signal of no direction.
QString change_text(double change_percent, int direction);

class JournalPane : public QWidget {
    Q_OBJECT

public:
    static constexpr std::size_t kShownRows = 500;
    static constexpr std::int64_t kJournalDays = 7;
    static constexpr std::int64_t kJournalAheadSeconds = 24 * 3600;

    explicit JournalPane(QWidget* parent = nullptr);
    // Waits for a read in progress (a few milliseconds); an export in progress is stopped.
    ~JournalPane() override;

    // Reads the journal again on a job thread when it changed since the last read, when
    // the last read is older than ten minutes (the span moves on), or when `always`.
    void refresh(bool always = false);
    // Starts writing the whole journal to `csv` on a job thread; export_finished tells
    // the outcome. False when an export is running already.
    bool start_export(const QString& csv);
    // Puts a finished read in the table (the GUI thread's whole share of a refresh).
    void show_rows(JournalRows rows);
    // Reads started so far (tests).
    int reads_started() const { return reads_started_; }
    bool reading() const { return read_.valid(); }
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

private:
    struct Stamp {
        std::uint64_t changes = 0;
        std::int64_t main_time = 0, wal_time = 0;
        std::uintmax_t main_size = 0, wal_size = 0;
        bool operator==(const Stamp&) const = default;
    };
    static Stamp stamp_now();
    void poll();
    void update_latest_closes();

    QLabel* status_ = nullptr;
    QPushButton* export_button_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QTableView* table_ = nullptr;
    JournalModel* model_ = nullptr;
    QTimer* poll_ = nullptr;
    bool sized_ = false;  // columns sized to the first rows shown

    std::future<JournalRows> read_;
    Stamp read_stamp_;  // the journal as the read in progress (or the last one) found it
    bool have_read_ = false;
    std::int64_t read_at_ = 0;  // when the last read started (seconds since 1970)
    int reads_started_ = 0;
    std::shared_ptr<const void> closes_seen_;

    std::future<QString> export_;
    QString export_file_;
    std::shared_ptr<std::atomic<int>> export_percent_;
    std::shared_ptr<std::atomic<bool>> export_stop_;
};
