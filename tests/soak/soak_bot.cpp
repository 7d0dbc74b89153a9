// The bot as main() starts it, with "Start Bot" pressed as soon as the window is up.
// Used by scripts/soak to run unattended; not part of the test suite.
#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "core/platform.h"
#include "ui/myform.h"
#include "ui/startup.h"
#include "ui_form.h"

int main(int argc, char** argv) {
    keep_freed_memory();
    QApplication app(argc, argv);
    quit_on_termination_signals(app);
    auto window = start_up(app);
    QTimer::singleShot(500, window.get(), [w = window.get()] { w->ui->pushButton_start->click(); });
    app.exec();
    return shut_down(std::move(window));
}
