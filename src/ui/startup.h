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
std::unique_ptr<myform> start_up(QApplication& app);

// SIGTERM and SIGINT close the window like the user would, so the normal shutdown
// runs (a session logout, Ctrl+C in a terminal). No effect on Windows.
void quit_on_termination_signals(QApplication& app);

// Shutdown after the event loop: run flag 0, timers cancelled, waits woken, the job
// threads given a moment to end, the window destroyed ("end"). Returns the exit status.
int shut_down(std::unique_ptr<myform> window);
