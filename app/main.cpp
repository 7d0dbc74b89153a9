// Vidadiz Crypto Bot: start-up, event loop, shutdown.
#include <QApplication>
#include <string>
#include <vector>

#include "core/platform.h"
#include "journal/signal_journal.h"
#include "ui/myform.h"
#include "ui/startup.h"

int main(int argc, char** argv) {
    keep_freed_memory();
    catch_termination_signals();
    const std::vector<std::string> args = platform_arguments(argc, argv);
    start_in_user_folder();  // before the elevated copy, which starts where this one works
    if (const auto elevated_exit = test_if_admin(args)) return *elevated_exit;

    start_signal_journal();  // Signals.sqlite in the working directory
    QApplication app(argc, argv);
    quit_on_termination_signals(app);
    auto window = start_up(app, start_options(args));
    if (!termination_requested()) app.exec();
    const int status = shut_down(std::move(window));
    termination_finished();
    return status;
}
