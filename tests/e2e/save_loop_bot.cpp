// The bot as main() starts it, with "Start Bot" pressed at once and the settings and
// the strategy name saved over and over, alternating between two values, while the
// scan runs write the signal log and the report. The kill test stops it at random
// moments. Every box the saves open is closed as soon as it shows.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "core/platform.h"
#include "ui/myform.h"
#include "ui/startup.h"
#include "ui_form.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    quit_on_termination_signals(app);
    auto window = start_up(app);
    if (!window) return shut_down(std::move(window));
    myform* w = window.get();
    QTimer::singleShot(0, w, [w] { w->ui->pushButton_start->click(); });
    // A timer does not fire again while its own slot runs, and a save waits in its
    // box: the boxes get a timer of their own.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, w, [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) box->done(QMessageBox::Ok);
    });
    closer.start(10);
    QTimer saves;
    int turn = 0;
    QObject::connect(&saves, &QTimer::timeout, w, [w, &turn] {
        const QString side = ++turn % 2 ? "A" : "B";
        w->ui->signal_chane->setText("chat-" + side);
        w->ui->my_strategy_txt->setText("strategy-" + side);
        w->ui->pushButton_save->click();
        w->ui->pushButton_save_strategy->click();
    });
    saves.start(20);
    app.exec();
    return shut_down(std::move(window));
}
