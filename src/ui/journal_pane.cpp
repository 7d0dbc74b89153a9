/*
 * Shows journalled signals in a table and writes the journal to CSV without blocking the window.
 * Views arrive through the engine's journal signal at show_view, which sets the status line and
 * passes the rows to the model; the model keeps the shared view and makes cell texts from it on
 * demand. Showing or hiding the pane switches the journal job's watching on and off. An export
 * runs in a std::async task that shares only two atomics with the pane, a percentage and a stop
 * flag, while a timer on the GUI thread polls them and collects the result.
 */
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
#include <filesystem>

#include "ui/engine_events.h"

namespace fs = std::filesystem;

namespace {

// Heading and tooltip of each column, in display order. The cases in data(), its right-aligned
// range from 7 on and the two constants below all rely on these positions, so a column that is
// moved or inserted must be changed there too.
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
// The two columns a new close can alter. They must stay adjacent, as set_view announces them as
// one range.
constexpr int kLatestColumn = 8, kChangeColumn = 9;

// A pattern takes precedence over everything else; a strategy entry shows Buy or Sell only when
// its signal is not zero, and otherwise falls back to the list of rules.
QString signal_text(const JournalEntry& e) {
    // The resemblance is stored as a fraction: 0.873 is shown as "(87.3 %)".
    if (e.pattern)
        return QString::fromStdString(*e.pattern) +
               (e.resemblance ? QString(" (%1 %)").arg(*e.resemblance * 100, 0, 'f', 1) : QString());
    // Rules are numbered from 1 and silent ones are left out: the values 0, 0, 1, -1 give "R3+
    // R4-".
    QStringList rules;
    for (size_t r = 0; r < e.rules.size(); ++r)
        if (e.rules[r] != 0) rules << QString("R%1%2").arg(r + 1).arg(e.rules[r] > 0 ? "+" : "-");
    const QString strategy = e.strategy_signal > 0 ? "Buy" : e.strategy_signal < 0 ? "Sell" : "";
    if (e.kind == "strategy" && !strategy.isEmpty()) return strategy;
    return rules.join(' ');
}

}  // namespace

// NaN stands for a change that is not known.
QString change_text(double change, int direction) {
    if (std::isnan(change)) return "-";
    QString text = (change > 0 ? "+" : "") + QString::number(change, 'f', 2);
    // The product is positive when change and direction have the same sign: -2.5 with direction -1
    // gives 2.5, so "-2.50 (right)". A change of exactly zero gets no verdict.
    if (direction != 0 && change != 0) text += change * direction > 0 ? " (right)" : " (wrong)";
    return text;
}

// The rows of the last view; the texts are made as the view asks for them, for the
// rows in sight only.
class JournalModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    void set_view(std::shared_ptr<const JournalView> view) {
        // The read number and the row count together identify the row set. When both match, the
        // table is not reset, so selection and scroll position survive a price update.
        const bool same_rows = view_ && view && view->read == view_->read && view->rows.size() == view_->rows.size();
        if (same_rows) {
            // A new close of the rows shown: only the two columns that follow it change.
            view_ = std::move(view);
            // With no rows the last index would be row -1, which is invalid, so nothing is
            // announced.
            if (!view_->rows.empty()) emit dataChanged(index(0, kLatestColumn), index(rowCount() - 1, kChangeColumn));
            return;
        }
        // The swap has to happen between the begin and end calls, because the row count may change
        // and attached views must drop their old indexes.
        beginResetModel();
        view_ = std::move(view);
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        // The table is flat, so a valid parent has no children; a null view counts as no rows.
        return parent.isValid() || !view_ ? 0 : static_cast<int>(view_->rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kColumnCount; }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) return {};
        const JournalViewRow& r = view_->rows[static_cast<size_t>(index.row())];
        const JournalEntry& e = r.entry;
        if (role == Qt::ForegroundRole && !e.delivered) return QColor(200, 60, 60);
        // From column 7 on the cells hold numbers, which line up at the right.
        if (role == Qt::TextAlignmentRole && index.column() >= 7) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        if (role != Qt::DisplayRole) return {};
        switch (index.column()) {
            case 0:
                return QDateTime::fromSecsSinceEpoch(e.time_utc).toString("yyyy-MM-dd HH:mm:ss");
            case 1:
                return QString::fromStdString(e.pair);
            case 2:
                return QString::fromStdString(e.time_frame);
            case 3:
                return QString::fromStdString(e.kind);
            case 4:
                return signal_text(e);
            case 5:
                return QString::fromStdString(e.channel);
            case 6:
                return e.delivered ? "yes" : "no";
            case 7:
                // The close is optional and may also be NaN; both show as a dash.
                return e.close && !std::isnan(*e.close) ? QString::number(*e.close, 'g', 10) : "-";
            case kLatestColumn:
                return std::isnan(r.latest) ? "-" : QString::number(r.latest, 'g', 10);
            default:
                return change_text(r.change, r.direction);
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
        if (role == Qt::DisplayRole) return QString(kColumns[section][0]);
        // Columns with an empty description get no tooltip.
        if (role == Qt::ToolTipRole && *kColumns[section][1]) return QString(kColumns[section][1]);
        return {};
    }

private:
    // Null until the first view comes and again when the journal is missing. The view is const and
    // is replaced as a whole, never edited here.
    std::shared_ptr<const JournalView> view_;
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

    export_poll_ = new QTimer(this);
    connect(export_poll_, &QTimer::timeout, this, &JournalPane::poll_export);
    // The job's read counter is shared and may have started before this pane, so its present value
    // becomes the baseline for reads_started() and reading().
    reads_before_ = shown_read_ = journal_stats().reads_started();
    connect(&engine_events(), &EngineEvents::journal, this, &JournalPane::show_view);
}

JournalPane::~JournalPane() {
    watch(false);
    // The export's progress callback sees the flag and returns false, which keeps the wait for its
    // thread short.
    if (export_stop_) *export_stop_ = true;
    // The future of std::async waits for its thread here.
}

void JournalPane::watch(bool on) {
    // Show, hide and the destructor can ask for the same state twice; only real changes are passed
    // on, so the job gets balanced on and off calls.
    if (on == watching_) return;
    watching_ = on;
    journal_stats().watch(on);
}

void JournalPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watch(true);
}

void JournalPane::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    watch(false);
}

void JournalPane::refresh() {
    journal_stats().refresh();
}

int JournalPane::reads_started() const {
    return journal_stats().reads_started() - reads_before_;
}

bool JournalPane::reading() const {
    // Reads are numbered as they start: with 5 started and view 4 shown, one is still awaited.
    return watching_ && journal_stats().reads_started() > shown_read_;
}

void JournalPane::show_view(std::shared_ptr<const JournalView> view) {
    if (!view) return;
    // Done before the missing and error branches, so that a failed read also ends the waiting. The
    // maximum keeps a late, older view from lowering the number.
    shown_read_ = std::max(shown_read_, view->read);
    if (view->missing) {
        model_->set_view(nullptr);
        status_->setText("No signal has been journalled in this folder yet.");
        return;
    }
    if (!view->error.empty()) {
        // The rows already shown stay in the table; only a missing journal clears it.
        status_->setText("The signal journal cannot be read: " + QString::fromStdString(view->error));
        return;
    }
    // Both counts are taken now because the move below leaves the view pointer null.
    const std::size_t shown = view->rows.size();
    const std::int64_t total = view->total;
    model_->set_view(std::move(view));
    QString text = QString("Signals of the last %1 days: %2").arg(kJournalDays).arg(total);
    if (total > static_cast<std::int64_t>(shown))
        text += QString(", the newest %1 shown (%2 more: Export CSV)")
                    .arg(shown)
                    .arg(total - static_cast<std::int64_t>(shown));
    else
        text += " (all of them: Export CSV)";
    if (status_->text() != text) status_->setText(text);
    // Later views leave the widths alone, so columns the user has dragged keep their size.
    if (!sized_ && shown > 0) {
        // Once, on the first rows: the view measures the rows it shows, not all of them.
        table_->resizeColumnsToContents();
        sized_ = true;
    }
}

void JournalPane::poll_export() {
    if (!export_.valid()) {
        export_poll_->stop();
        return;
    }
    progress_->setValue(export_percent_->load());
    // A wait of zero seconds only asks whether the task is done, so the GUI thread never blocks
    // here.
    if (export_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    // Collecting the result also empties the future, so exporting() turns false and start_export
    // accepts a new run.
    const QString error = export_.get();
    export_poll_->stop();
    progress_->hide();
    export_button_->setEnabled(true);
    emit export_finished(export_file_, error);
}

bool JournalPane::start_export(const QString& csv) {
    // The future stays valid until poll_export has collected the result, so a finished but
    // uncollected export still counts as running.
    if (export_.valid()) return false;
    export_file_ = csv;
    export_percent_ = std::make_shared<std::atomic<int>>(0);
    export_stop_ = std::make_shared<std::atomic<bool>>(false);
    progress_->setValue(0);
    progress_->show();
    export_button_->setEnabled(false);
    // Made absolute before the task starts, so a later change of the working directory cannot
    // redirect it.
    const fs::path file = fs::absolute(kJournalFile);
    const fs::path target(csv.toStdU16String());
    // The task captures copies of the shared pointers and not the pane. The pane's own pointers
    // are destroyed before the future that waits for the thread, so the atomics must be kept alive
    // by the task.
    export_ =
        std::async(std::launch::async, [file, target, percent = export_percent_, stop = export_stop_]() -> QString {
            try {
                Journal journal;
                journal.open(file);
                // The callback runs on the job thread and touches no widget: 50 of 200 rows stores
                // 25, and a total of zero stores 100 instead of dividing by it.
                journal.export_csv(target, [&](std::int64_t done, std::int64_t total) {
                    *percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
                    return !*stop;
                });
            } catch (const std::exception& e) {
                // The exception's text becomes the task's result and reaches export_finished as
                // its error; the empty string below means success.
                return QString::fromStdString(e.what());
            }
            return {};
        });
    export_poll_->start(20);
    return true;
}
