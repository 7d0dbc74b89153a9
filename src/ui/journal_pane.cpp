#include "ui/journal_pane.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>
#include <ctime>

#include "journal/signal_journal.h"
#include "signals/scoreboard.h"

namespace fs = std::filesystem;

namespace {

const char* const kColumns[][2] = {
    {"Time", "When the report was made, local time"},
    {"Pair", ""},
    {"Frame", "The report's time frame"},
    {"Kind", "rules (single mode), strategy (chained mode) or pattern"},
    {"Signal", "The strategy's buy or sell, the rules that spoke (R3+ buy, R3- sell) or the pattern"},
    {"Channel", ""},
    {"Delivered", "Whether the channel took the report (rows it did not are red)"},
    {"Close", "The pair's close when the report was made"},
    {"Latest close", "The pair's close at the scan's latest run"},
    {"Change %",
     "Change from the report's close to the latest one, and whether it went the signal's way: right when a buy "
     "was followed by a rise or a sell by a fall"},
};
constexpr int kColumnCount = static_cast<int>(std::size(kColumns));
constexpr int kLatestColumn = 8, kChangeColumn = 9;
constexpr int kPollMs = 1000;
constexpr std::int64_t kRereadSeconds = 600;

std::int64_t now_epoch() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

QString signal_text(const JournalEntry& e) {
    if (e.pattern)
        return QString::fromStdString(*e.pattern) +
               (e.resemblance ? QString(" (%1 %)").arg(*e.resemblance * 100, 0, 'f', 1) : QString());
    QStringList rules;
    for (size_t r = 0; r < e.rules.size(); ++r)
        if (e.rules[r] != 0) rules << QString("R%1%2").arg(r + 1).arg(e.rules[r] > 0 ? "+" : "-");
    const QString strategy = e.strategy_signal > 0 ? "Buy" : e.strategy_signal < 0 ? "Sell" : "";
    if (e.kind == "strategy" && !strategy.isEmpty()) return strategy;
    return rules.join(' ');
}

std::int64_t file_time(const fs::path& p, std::uintmax_t& size) {
    std::error_code ec;
    const auto t = fs::last_write_time(p, ec);
    if (ec) {
        size = 0;
        return 0;
    }
    size = fs::file_size(p, ec);
    if (ec) size = 0;
    return static_cast<std::int64_t>(t.time_since_epoch().count());
}

}  // namespace

int signal_direction(const JournalEntry& e) {
    if (e.pattern) {
        static const char* const rising[] = {"inv_head_and_shoulder", "double_bottom", "triple_bottom", "flag",
                                             "flag2"};
        static const char* const falling[] = {"head_and_shoulder", "double_top", "triple_top", "inv_flag", "inv_flag2"};
        for (const char* p : rising)
            if (*e.pattern == p) return 1;
        for (const char* p : falling)
            if (*e.pattern == p) return -1;
        return 0;
    }
    if (e.strategy_signal != 0) return e.strategy_signal > 0 ? 1 : -1;
    int up = 0, down = 0;
    for (int r : e.rules) {
        up += r > 0;
        down += r < 0;
    }
    if (up > 0 && down == 0) return 1;
    if (down > 0 && up == 0) return -1;
    return 0;
}

QString change_text(double change, int direction) {
    if (std::isnan(change)) return "-";
    QString text = (change > 0 ? "+" : "") + QString::number(change, 'f', 2);
    if (direction != 0 && change != 0) text += change * direction > 0 ? " (right)" : " (wrong)";
    return text;
}

JournalRows read_journal_rows(const fs::path& file, std::int64_t now, std::size_t limit) {
    JournalRows out;
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        out.missing = true;
        return out;
    }
    JournalPage page;
    try {
        Journal journal;
        journal.open(file);
        page =
            journal.newest(now - JournalPane::kJournalDays * 24 * 3600, now + JournalPane::kJournalAheadSeconds, limit);
    } catch (const std::exception& e) {
        out.error = QString::fromStdString(e.what());
        return out;
    }
    out.total = page.total;
    out.rows.reserve(page.entries.size());
    for (const JournalEntry& e : page.entries) {
        JournalRow r;
        r.time = QDateTime::fromSecsSinceEpoch(e.time_utc).toString("yyyy-MM-dd HH:mm:ss");
        r.pair = QString::fromStdString(e.pair);
        r.frame = QString::fromStdString(e.time_frame);
        r.kind = QString::fromStdString(e.kind);
        r.signal = signal_text(e);
        r.channel = QString::fromStdString(e.channel);
        r.delivered = e.delivered ? "yes" : "no";
        r.close_value = e.close ? *e.close : std::nan("");
        r.close = std::isnan(r.close_value) ? "-" : QString::number(r.close_value, 'g', 10);
        r.pair_key = e.pair;
        r.direction = signal_direction(e);
        r.was_delivered = e.delivered;
        out.rows.push_back(std::move(r));
    }
    return out;
}

// The rows of the last read, with the latest closes they are measured against.
class JournalModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    void set_rows(std::vector<JournalRow> rows, const LatestCloses& latest) {
        beginResetModel();
        rows_ = std::move(rows);
        measure(latest);
        endResetModel();
    }
    // Only the two columns that depend on the latest closes change.
    void set_latest(const LatestCloses& latest) {
        measure(latest);
        if (!rows_.empty())
            emit dataChanged(index(0, kLatestColumn), index(static_cast<int>(rows_.size()) - 1, kChangeColumn));
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kColumnCount; }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) return {};
        const JournalRow& r = rows_[static_cast<size_t>(index.row())];
        const Measured& m = measured_[static_cast<size_t>(index.row())];
        if (role == Qt::ForegroundRole && !r.was_delivered) return QColor(200, 60, 60);
        if (role == Qt::TextAlignmentRole && index.column() >= 7) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        if (role != Qt::DisplayRole) return {};
        switch (index.column()) {
            case 0:
                return r.time;
            case 1:
                return r.pair;
            case 2:
                return r.frame;
            case 3:
                return r.kind;
            case 4:
                return r.signal;
            case 5:
                return r.channel;
            case 6:
                return r.delivered;
            case 7:
                return r.close;
            case kLatestColumn:
                return m.latest;
            default:
                return m.change;
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
        if (role == Qt::DisplayRole) return QString(kColumns[section][0]);
        if (role == Qt::ToolTipRole && *kColumns[section][1]) return QString(kColumns[section][1]);
        return {};
    }

private:
    struct Measured {
        QString latest, change;
    };

    void measure(const LatestCloses& latest) {
        measured_.assign(rows_.size(), {});
        for (size_t i = 0; i < rows_.size(); ++i) {
            const JournalRow& r = rows_[i];
            const auto at = latest.find(r.pair_key);
            const double now_close = at != latest.end() ? at->second : std::nan("");
            const double change =
                r.close_value > 0 && now_close > 0 ? (now_close - r.close_value) / r.close_value * 100 : std::nan("");
            measured_[i] = {std::isnan(now_close) ? "-" : QString::number(now_close, 'g', 10),
                            change_text(change, r.direction)};
        }
    }

    std::vector<JournalRow> rows_;
    std::vector<Measured> measured_;
};

JournalPane::JournalPane(QWidget* parent) : QWidget(parent) {
    setObjectName("journalPane");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout;
    status_ = new QLabel("The signal journal is being read...");
    status_->setObjectName("journalStatus");
    status_->setWordWrap(true);
    top->addWidget(status_, 1);
    progress_ = new QProgressBar;
    progress_->setObjectName("journalExportProgress");
    progress_->setRange(0, 100);
    progress_->setMaximumWidth(160);
    progress_->setFormat("Exporting %p %");
    progress_->hide();
    top->addWidget(progress_);
    export_button_ = new QPushButton("Export CSV...");
    export_button_->setObjectName("journalExport");
    top->addWidget(export_button_);
    layout->addLayout(top);

    table_ = new QTableView;
    table_->setObjectName("journalTable");
    model_ = new JournalModel(table_);
    table_->setModel(model_);
    table_->verticalHeader()->setVisible(false);
    // Fixed row heights and interactive columns: no measuring of every cell at each refresh.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setWordWrap(false);
    layout->addWidget(table_, 1);

    poll_ = new QTimer(this);
    connect(poll_, &QTimer::timeout, this, &JournalPane::poll);
    poll_->start(kPollMs);
}

JournalPane::~JournalPane() {
    if (export_stop_) *export_stop_ = true;
    // The futures of std::async wait for their threads here.
}

JournalPane::Stamp JournalPane::stamp_now() {
    Stamp s;
    s.changes = signal_journal_changes();
    fs::path wal = kJournalFile;
    wal += "-wal";
    s.main_time = file_time(kJournalFile, s.main_size);
    s.wal_time = file_time(wal, s.wal_size);
    return s;
}

void JournalPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

void JournalPane::refresh(bool always) {
    if (read_.valid()) return;  // one read at a time; poll() looks again when it is done
    const Stamp stamp = stamp_now();
    const std::int64_t now = now_epoch();
    if (!always && have_read_ && stamp == read_stamp_ && now - read_at_ < kRereadSeconds && now >= read_at_) return;
    read_stamp_ = stamp;
    read_at_ = now;
    have_read_ = true;
    ++reads_started_;
    const fs::path file = fs::absolute(kJournalFile);
    read_ = std::async(std::launch::async, [file, now] { return read_journal_rows(file, now, kShownRows); });
    if (!poll_->isActive() || poll_->interval() != 20) poll_->start(20);  // picks the rows up soon
}

void JournalPane::show_rows(JournalRows r) {
    if (r.missing) {
        model_->set_rows({}, {});
        status_->setText("No signal has been journalled in this folder yet.");
        return;
    }
    if (!r.error.isEmpty()) {
        status_->setText("The signal journal cannot be read: " + r.error);
        return;
    }
    const auto latest = g_latest_closes.get();
    closes_seen_ = latest;
    const std::size_t shown = r.rows.size();
    model_->set_rows(std::move(r.rows), *latest);
    QString text = QString("Signals of the last %1 days: %2").arg(kJournalDays).arg(r.total);
    if (r.total > static_cast<std::int64_t>(shown))
        text += QString(", the newest %1 shown (%2 more: Export CSV)")
                    .arg(shown)
                    .arg(r.total - static_cast<std::int64_t>(shown));
    else
        text += " (all of them: Export CSV)";
    status_->setText(text);
    if (!sized_ && shown > 0) {
        // Once, on the first rows: the view measures the rows it shows, not all of them.
        table_->resizeColumnsToContents();
        sized_ = true;
    }
}

void JournalPane::update_latest_closes() {
    const auto latest = g_latest_closes.get();
    if (latest == closes_seen_) return;
    closes_seen_ = latest;
    model_->set_latest(*latest);
}

void JournalPane::poll() {
    bool waiting = false;
    if (read_.valid()) {
        if (read_.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            show_rows(read_.get());
        else
            waiting = true;
    }
    if (export_.valid()) {
        progress_->setValue(export_percent_->load());
        if (export_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            const QString error = export_.get();
            progress_->hide();
            export_button_->setEnabled(true);
            emit export_finished(export_file_, error);
        } else {
            waiting = true;
        }
    }
    if (isVisible()) {
        update_latest_closes();
        if (!read_.valid()) refresh();
        waiting = waiting || read_.valid();
    }
    const int interval = waiting ? 20 : kPollMs;
    if (poll_->interval() != interval) poll_->start(interval);
}

bool JournalPane::start_export(const QString& csv) {
    if (export_.valid()) return false;
    export_file_ = csv;
    export_percent_ = std::make_shared<std::atomic<int>>(0);
    export_stop_ = std::make_shared<std::atomic<bool>>(false);
    progress_->setValue(0);
    progress_->show();
    export_button_->setEnabled(false);
    const fs::path file = fs::absolute(kJournalFile);
    const fs::path target(csv.toStdU16String());
    export_ =
        std::async(std::launch::async, [file, target, percent = export_percent_, stop = export_stop_]() -> QString {
            try {
                Journal journal;
                journal.open(file);
                journal.export_csv(target, [&](std::int64_t done, std::int64_t total) {
                    *percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
                    return !*stop;
                });
            } catch (const std::exception& e) {
                return QString::fromStdString(e.what());
            }
            return {};
        });
    poll_->start(20);
    return true;
}
