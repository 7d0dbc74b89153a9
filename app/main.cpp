// Vidadiz Crypto Bot: start-up, event loop, shutdown.
#include <QApplication>
#include <iostream>
#include <string>
#include <vector>

#include "core/platform.h"
#include "history/history_run.h"
#include "journal/signal_journal.h"
#include "ui/myform.h"
#include "ui/startup.h"

int main(int argc, char** argv) {
    keep_freed_memory();
    catch_termination_signals();
    const std::vector<std::string> args = platform_arguments(argc, argv);
    start_in_user_folder();  // before the elevated copy, which starts where this one works
    if (is_history_command(args)) {
        // A script's run: no window, no elevated copy (its output would go nowhere).
        platform_attach_parent_console();
        const int status = run_history_command(args, std::cout, std::cerr, termination_requested);
        termination_finished();
        return status;
    }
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
