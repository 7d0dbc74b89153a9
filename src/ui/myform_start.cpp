// "Start Bot": the three periodic jobs, and the scan's progress in the status bar.
#include <QDateTime>
#include <QEvent>
#include <QLabel>
#include <QStatusBar>
#include <functional>
#include <iostream>

#include "core/gui_bridge.h"
#include "core/jobs.h"
#include "core/shared_state.h"
#include "ui/myform.h"
#include "ui_form.h"

namespace {

// "Pairs scanned: 12 of 97" and "Last complete run: 10:15:03, 2.4 s"; the first run
// after start, which scans one pair only, says so: "First run after start: pair 1 of 1
// (97 pairs configured)".
QStringList progress_parts(const ScanProgress& p) {
    QStringList parts;
    if (p.first_run && (p.running || p.total > 0))
        parts << QString("First run after start: pair %1 of %2 (%3 %4 configured)")
                     .arg(p.done)
                     .arg(p.total)
                     .arg(p.configured)
                     .arg(p.configured == 1 ? "pair" : "pairs");
    else if (p.running || p.total > 0)
        parts << QString("Pairs scanned: %1 of %2").arg(p.done).arg(p.total);
    if (p.last_end > 0)
        parts << QString("Last complete run: %1, %2 s")
                     .arg(QDateTime::fromSecsSinceEpoch(p.last_end).toString("HH:mm:ss"))
                     .arg(p.last_seconds, 0, 'f', 1);
    return parts;
}

// Calls `on_resize` each time the watched widget changes size or font.
class ResizeWatch : public QObject {
public:
    ResizeWatch(QObject* parent, std::function<void()> on_resize) : QObject(parent), on_resize_(std::move(on_resize)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange || event->type() == QEvent::Show)
            on_resize_();
        return false;
    }

private:
    std::function<void()> on_resize_;
};

}  // namespace

void myform::show_scan_progress(const ScanProgress& progress) {
    if (!scan_progress_) {
        scan_progress_ = new QLabel(this);
        scan_progress_->setObjectName("scan_progress");
        scan_progress_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The label takes the bar's width, whatever its text: a text wider than that
        // goes on two lines instead of running past the window's edge.
        scan_progress_->setMinimumWidth(1);
        statusBar()->addPermanentWidget(scan_progress_, 1);
        scan_progress_->installEventFilter(new ResizeWatch(scan_progress_, [this] { lay_out_scan_progress(); }));
    }
    progress_ = std::make_unique<ScanProgress>(progress);
    lay_out_scan_progress();
}

void myform::lay_out_scan_progress() {
    const QStringList parts = progress_parts(*progress_);
    QString text = parts.join("   ");
    const int room = scan_progress_->contentsRect().width();
    if (parts.size() > 1 && scan_progress_->isVisible() && scan_progress_->fontMetrics().horizontalAdvance(text) > room)
        text = parts.join("\n");
    if (scan_progress_->text() != text) scan_progress_->setText(text);
}

void myform::on_click_start() {
    if (jobs_ && jobs_->started()) return;  // one job of each kind, however often it is pressed
    ui->pushButton_start->setEnabled(false);
    const QString text = ui->minimum_resemblance->currentText();
    bool ok = false;
    const int value = text.toInt(&ok);
    minimum_resemblance.set(ok ? value : 65);
    std::cout << text.toStdString() << std::endl;
    jobs_ = std::make_unique<JobScheduler>();
    add_standard_jobs(*jobs_);
    jobs_->start();
}
