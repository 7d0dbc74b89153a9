/*
 * Runs a history job for the chosen pairs and shows its scores by scope and horizon. start_run
 * reads the inputs and creates the job, whose hooks queue show_progress, show_scoring and
 * finish_run onto the dialog's thread. A non-null job_ means a run is under way, and those three
 * methods do nothing without one. finish_run moves the outcome into result_, which show_scope and
 * export_to read and which stays in place until the next run finishes.
 */
#include "ui/history_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>

#include "core/installation.h"
#include "market/time_frames.h"
#include "ui/score_table.h"

namespace {

QString join_pairs(const std::vector<std::string>& pairs) {
    QStringList list;
    for (const std::string& p : pairs) list << QString::fromStdString(p);
    return list.join(", ");
}

}  // namespace

// The widget members are plain pointers: the layouts hand each widget to the dialog as its Qt
// parent, which deletes it.
HistoryDialog::HistoryDialog(const std::vector<std::string>& pairs, QWidget* parent) : QDialog(parent) {
    setObjectName("historyDialog");
    setWindowTitle("History");
    auto* layout = new QVBoxLayout(this);

    auto* ask = new QHBoxLayout;
    ask->addWidget(new QLabel("Pairs:"));
    pairs_ = new QLineEdit(join_pairs(pairs));
    pairs_->setObjectName("historyPairs");
    pairs_->setToolTip("Pairs separated by commas, e.g. ETHUSDT, BTCUSDT");
    ask->addWidget(pairs_, 1);
    ask->addWidget(new QLabel("Time frame:"));
    frame_ = new QComboBox;
    frame_->setObjectName("historyFrame");
    for (const TimeFrame& f : time_frames()) frame_->addItem(f.label, f.code);
    // Selected by the stored code, not by position, so the default survives a reordering of the
    // list. start_run reads the same stored data back.
    frame_->setCurrentIndex(frame_->findData(5));
    ask->addWidget(frame_);
    ask->addWidget(new QLabel("Days back:"));
    days_ = new QComboBox;
    days_->setObjectName("historyDays");
    for (int d : kHistoryDayChoices) days_->addItem(QString::number(d), d);
    days_->setCurrentIndex(days_->findData(30));
    ask->addWidget(days_);
    run_ = new QPushButton("Run");
    run_->setObjectName("historyRun");
    run_->setToolTip("Fetch what the candle store lacks of the span, then score every rule and the strategy");
    ask->addWidget(run_);
    cancel_ = new QPushButton("Cancel");
    cancel_->setObjectName("historyCancel");
    cancel_->setToolTip("Stop the run; the candles fetched so far stay in the store");
    ask->addWidget(cancel_);
    layout->addLayout(ask);

    auto* going = new QHBoxLayout;
    progress_ = new QProgressBar;
    progress_->setObjectName("historyProgress");
    progress_->setTextVisible(true);
    progress_->setRange(0, 1);
    progress_->setValue(0);
    going->addWidget(progress_, 1);
    status_ = new QLabel("Choose the pairs, the time frame and the days back, then press \"Run\".");
    status_->setObjectName("historyStatus");
    going->addWidget(status_, 2);
    layout->addLayout(going);

    auto* view = new QHBoxLayout;
    view->addWidget(new QLabel("Scope:"));
    scope_ = new QComboBox;
    scope_->setObjectName("historyScope");
    // The pair names arrive only after a run, so the box has to resize with its contents rather
    // than just at first show.
    scope_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    view->addWidget(scope_);
    view->addWidget(new QLabel("Candles ahead:"));
    horizon_ = new QComboBox;
    horizon_->setObjectName("historyHorizon");
    // The order must stay that of kScoreHorizons, because show_scope uses the position in this box
    // as the index into the boards.
    for (int h : kScoreHorizons) horizon_->addItem(QString::number(h), h);
    view->addWidget(horizon_);
    view->addStretch(1);
    export_ = new QPushButton("Export CSV...");
    export_->setObjectName("historyExport");
    export_->setToolTip("Every pair's scores and the pooled ones, as CSV");
    view->addWidget(export_);
    layout->addLayout(view);

    table_ = new ScoreTable;
    table_->setObjectName("historyTable");
    layout->addWidget(table_, 1);
    trades_ = new QLabel;
    trades_->setObjectName("historyTrades");
    trades_->setWordWrap(true);
    layout->addWidget(trades_);
    lines_ = new QPlainTextEdit;
    lines_->setObjectName("historyLines");
    lines_->setReadOnly(true);
    // Once the log exceeds 2000 lines, the oldest are dropped.
    lines_->setMaximumBlockCount(2000);
    lines_->setFixedHeight(90);
    layout->addWidget(lines_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(run_, &QPushButton::clicked, this, &HistoryDialog::start_run);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        // This only asks the job to stop. The buttons change back when the finished hook brings
        // finish_run, which also keeps what the cancelled run returned.
        if (job_) job_->cancel();
        status_->setText("Cancelling...");
    });
    connect(export_, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getSaveFileName(this, "Export history scores", "history-scores.csv",
                                                          "CSV files (*.csv);;All files (*)");
        if (file.isEmpty()) return;
        const QString problem = export_to(file);
        if (!problem.isEmpty()) QMessageBox::warning(this, "History", problem);
    });
    // Connected after the boxes are filled, since the first item added changes the index and would
    // call show_scope before table_ exists. The slot ignores the index passed and reads both boxes
    // itself.
    connect(scope_, qOverload<int>(&QComboBox::currentIndexChanged), this, &HistoryDialog::show_scope);
    connect(horizon_, qOverload<int>(&QComboBox::currentIndexChanged), this, &HistoryDialog::show_scope);
    set_running(false);
    resize(1100, 640);
}

// The hooks capture this dialog, so the job has to end before any member goes. Calls still queued
// are discarded by Qt when the QObject is destroyed.
HistoryDialog::~HistoryDialog() {
    // Cancels and waits for the job: its hooks post to this dialog until it ends.
    job_.reset();
}

void HistoryDialog::set_running(bool running) {
    run_->setEnabled(!running);
    cancel_->setEnabled(running);
    pairs_->setEnabled(!running);
    frame_->setEnabled(!running);
    days_->setEnabled(!running);
    // Export needs a finished result with at least one scored pair, so result_ has to be set
    // before this is called at the end of a run.
    export_->setEnabled(!running && result_ && result_->scores.pairs_scored > 0);
}

void HistoryDialog::start_run() {
    HistoryRequest request;
    // Rejected input returns before anything is changed, so the log and the earlier result stay on
    // view.
    try {
        request.pairs = history_pairs(pairs_->text().toStdString());
        request.frame_code = frame_->currentData().toInt();
        request.days = days_->currentData().toInt();
    } catch (const std::invalid_argument& e) {
        status_->setText(QString::fromStdString(e.what()));
        return;
    }
    // A settings problem does not stop the run; it is written as the first line of the cleared
    // log.
    std::string settings_problem;
    const Settings settings = history_settings(&settings_problem);
    HistoryOptions options;
    options.source = history_source(settings);
    options.feed_key = settings.api_key;
    // The queued call runs later from the event loop, so the progress is captured by value; a
    // reference could be dangling by then.
    options.progress = [this](const HistoryProgress& p) {
        QMetaObject::invokeMethod(
            this, [this, p] { show_progress(p); }, Qt::QueuedConnection);
    };
    HistoryRunJob::Hooks hooks;
    hooks.scoring = [this] {
        QMetaObject::invokeMethod(
            this, [this] { show_scoring(); }, Qt::QueuedConnection);
    };
    // Queuing is essential here: finish_run waits for the job and destroys it, which must not
    // happen inside the job's own callback. It also means that a job ending at once is handled
    // only after start_run has stored it in job_.
    hooks.finished = [this] {
        QMetaObject::invokeMethod(
            this, [this] { finish_run(); }, Qt::QueuedConnection);
    };
    lines_->clear();
    if (!settings_problem.empty()) lines_->appendPlainText(QString::fromStdString(settings_problem));
    progress_->setRange(0, static_cast<int>(request.pairs.size()));
    progress_->setValue(0);
    status_->setText("Fetching...");
    // Copied before the request is moved into the job, because finish_run needs it for the summary
    // lines.
    request_ = request;
    try {
        job_ = std::make_unique<HistoryRunJob>(std::move(request), std::move(options), settings,
                                               installation()->history_fee_percent, std::move(hooks));
    } catch (const std::invalid_argument& e) {
        status_->setText(QString::fromStdString(e.what()));
        return;
    }
    // Reached only when the job was created; if its constructor throws, the inputs and the Run
    // button stay enabled.
    set_running(true);
}

void HistoryDialog::show_progress(const HistoryProgress& p) {
    if (!job_) return;
    // Pairs are the unit of the bar: 2 of 4 pairs done shows it half full, however many candles
    // each pair needs.
    progress_->setRange(0, static_cast<int>(p.pairs_total));
    progress_->setValue(static_cast<int>(p.pairs_done));
    QString text =
        QString("%1 of %2 pairs, %3 candles fetched").arg(p.pairs_done).arg(p.pairs_total).arg(p.candles_fetched);
    if (!p.pair.empty()) text += QString("; fetching %1").arg(QString::fromStdString(p.pair));
    status_->setText(text);
}

void HistoryDialog::show_scoring() {
    if (!job_) return;
    progress_->setRange(0, 0);  // busy: the scoring has no steps to count
    status_->setText("Scoring every rule and the strategy...");
}

void HistoryDialog::finish_run() {
    if (!job_) return;
    // The result is taken before the job is released, and replaces the previous one only now, so
    // the old scores could be browsed during the run.
    result_ = std::make_unique<HistoryRunResult>(job_->wait());
    job_.reset();
    const HistoryRunResult& r = *result_;
    for (const std::string& line : history_summary(r.download, request_))
        lines_->appendPlainText(QString::fromStdString(line));
    // Gives the bar a real range again, which ends the busy display set by show_scoring.
    progress_->setRange(0, 1);
    progress_->setValue(1);
    // Cancellation is tested first, since a cancelled run may also have scored no pair and would
    // otherwise be reported as having no data.
    if (r.download.cancelled || r.scores.cancelled)
        status_->setText("Cancelled: the candles fetched so far stay in the store.");
    else if (r.scores.pairs_scored == 0)
        status_->setText("No data: none of the pairs has candles to score for the span.");
    else
        status_->setText(QString("Scored %1 of %2 pairs, %3 candles.")
                             .arg(r.scores.pairs_scored)
                             .arg(r.scores.pairs.size())
                             .arg(r.scores.candles));
    // The chosen scope is remembered by name because the list is rebuilt. If that pair is gone,
    // findText gives -1 and the maximum with 0 falls back to "All pairs".
    const QString keep = scope_->currentText();
    // Signals are blocked so that clearing and refilling do not call show_scope on a half-built
    // list; it is called once afterwards.
    scope_->blockSignals(true);
    scope_->clear();
    scope_->addItem("All pairs");
    for (const auto& p : r.scores.pairs)
        if (!p.boards.empty()) scope_->addItem(QString::fromStdString(p.pair));
    scope_->setCurrentIndex(std::max(0, scope_->findText(keep)));
    scope_->blockSignals(false);
    show_scope();
    set_running(false);
    // Emitted last, so listeners find the result, the table and the buttons in their final state.
    emit run_finished();
}

void HistoryDialog::show_scope() {
    // An empty box has index -1, which would become a huge number as size_t; it is raised to 0
    // first.
    const size_t h = static_cast<size_t>(std::max(0, horizon_->currentIndex()));
    const Scoreboard* board = nullptr;
    const StrategyTrades* trades = nullptr;
    if (result_) {
        const HistoryScores& s = result_->scores;
        // Index 0 is "All pairs" and -1 an empty box; both mean the pooled scores.
        if (scope_->currentIndex() <= 0) {
            if (h < s.pooled.size()) board = &s.pooled[h];
            trades = &s.pooled_strategy;
        } else {
            // Looked up by name, because pairs without boards are left out of the scope box and
            // its positions do not match those of the pairs.
            for (const auto& p : s.pairs)
                if (QString::fromStdString(p.pair) == scope_->currentText() && h < p.boards.size()) {
                    board = &p.boards[h];
                    trades = &p.strategy;
                }
        }
    }
    table_->show_board(board);
    // trades is set only when result_ exists, so the fee is read only then. The last argument is
    // true for the pooled scope.
    trades_->setText(trades ? QString::fromStdString(strategy_trades_text(*trades, result_->scores.fee_percent,
                                                                          scope_->currentIndex() <= 0))
                            : QString());
}

// Returns the problem as text, or an empty string on success; the button's handler shows a warning
// only for the former.
QString HistoryDialog::export_to(const QString& file) {
    if (!result_) return "Nothing to export yet: run a history first.";
    try {
        write_history_csv(result_->scores, file.toStdString());
    } catch (const std::exception& e) {
        return QString::fromStdString(e.what());
    }
    return {};
}
