// "Start Bot": the three periodic jobs, and the scan's progress in the status bar.
#include <QDateTime>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>
#include <iostream>

#include "core/jobs.h"
#include "core/shared_state.h"
#include "signals/bot.h"
#include "ui/myform.h"
#include "ui_form.h"

namespace {

// "Pairs scanned: 12 of 97   Last complete run: 10:15:03, 2.4 s"
QString progress_text(const ScanProgress& p) {
    QString text;
    if (p.running || p.total > 0) text = QString("Pairs scanned: %1 of %2").arg(p.done).arg(p.total);
    if (p.last_end > 0) {
        const QString end = QDateTime::fromSecsSinceEpoch(p.last_end).toString("HH:mm:ss");
        if (!text.isEmpty()) text += "   ";
        text += QString("Last complete run: %1, %2 s").arg(end).arg(p.last_seconds, 0, 'f', 1);
    }
    return text;
}

}  // namespace

void myform::show_scan_progress() {
    if (!scan_progress_) {
        scan_progress_ = new QLabel(this);
        scan_progress_->setObjectName("scan_progress");
        statusBar()->addPermanentWidget(scan_progress_);
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] { show_scan_progress(); });
        timer->start(250);
    }
    const QString text = progress_text(*g_scan_progress.get());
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
