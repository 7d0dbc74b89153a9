// Vidadiz Crypto Bot: start-up, event loop, shutdown.
#include <QApplication>
#include <string>
#include <vector>

#include "core/platform.h"
#include "ui/myform.h"
#include "ui/startup.h"

int main(int argc, char** argv) {
    keep_freed_memory();
    const std::vector<std::string> args(argv, argv + argc);
    if (const auto elevated_exit = test_if_admin(args)) return *elevated_exit;

    QApplication app(argc, argv);
    quit_on_termination_signals(app);
    auto window = start_up(app);
    app.exec();
    return shut_down(std::move(window));
}
