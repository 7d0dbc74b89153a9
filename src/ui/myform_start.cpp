// "Start Bot": the three periodic jobs.
#include <iostream>

#include "core/jobs.h"
#include "core/shared_state.h"
#include "ui/myform.h"
#include "ui_form.h"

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
