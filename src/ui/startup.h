#pragma once
// The start-up sequence from the settings check to the shown main window, and the
// shutdown that follows the event loop. main() orders these around app.exec().

#include <memory>
#include <string>
#include <vector>

class QApplication;
class myform;

// Start-up after the elevation step: settings check, template bank, signal log,
// source choice with the exchange probe, run marker, style sheet, the window shown,
// the chart selectors connected and drawn once, and the console announcement.
// Never throws: a file that cannot be written is reported and start-up goes on.
// A termination signal stops it between steps (the answer is then empty).
// The program's own command-line options (Qt's are Qt's business).
struct StartOptions {
    bool press_start = false;  // --start: "Start Bot" is pressed once start-up is done
};
StartOptions start_options(const std::vector<std::string>& args);

std::unique_ptr<myform> start_up(QApplication& app, const StartOptions& options = {});

// SIGTERM and SIGINT (a session logout, Ctrl+C in a terminal) end the program through
// the normal shutdown with status 0, whenever they come; on Windows Ctrl+C, the closing
// of the console it was started from, log-off and shutdown do. Called first in main():
// from then on such a request no longer kills the process but is noted...
void catch_termination_signals();
// ...and once the application exists, each one closes the open windows and boxes and
// ends the event loop that runs, the nested loop of a start-up message box included.
void quit_on_termination_signals(QApplication& app);
// Whether such a signal has arrived: start-up then stops and main() skips the event loop.
bool termination_requested();
// Called by main() when shutdown is complete: on Windows the system waits for it before
// it ends a process whose console closes or whose session ends.
void termination_finished();

// Shutdown after the event loop: run flag 0, timers cancelled, waits woken, job boxes
// closed, the job threads given a moment to end, the window destroyed ("end").
// Returns the exit status.
int shut_down(std::unique_ptr<myform> window);
