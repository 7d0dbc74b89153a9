// Termination on Windows: Ctrl+C, Ctrl+Break and the closing of a console the program
// was started from, log-off and shutdown end the program through the normal shutdown.
#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <atomic>

#include "core/platform.h"
#include "core/run_control.h"
#include "ui/startup.h"

namespace {

std::atomic<bool> g_terminate{false};
std::atomic<bool> g_app_ready{false};
HANDLE g_finished = nullptr;  // set once main() has shut down

void end_loops() {
    QApplication::closeAllWindows();
    QApplication::quit();
}

// Runs on a thread of the system's own. For a closing console, log-off or shutdown the
// system ends the process when this returns: give main() time to shut down first.
BOOL WINAPI on_console_event(DWORD event) {
    g_terminate = true;
    platform_close_native_message_boxes();  // a start-up box must not hold start-up
    if (g_app_ready && qApp) QMetaObject::invokeMethod(qApp, &end_loops, Qt::QueuedConnection);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(g_finished, 4500);
    return TRUE;
}

// A desktop program without a console learns of log-off and shutdown from
// WM_ENDSESSION; the process ends when the message has been handled, so the jobs are
// stopped here, before it returns.
class EndSessionFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, long*) override {
        if (type != "windows_generic_MSG") return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_ENDSESSION && msg->wParam) {
            g_terminate = true;
            request_shutdown();
            platform_close_native_message_boxes();
            end_loops();
        }
        return false;
    }
};

}  // namespace

void catch_termination_signals() {
    g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool termination_requested() {
    return g_terminate;
}

void quit_on_termination_signals(QApplication& app) {
    static EndSessionFilter filter;
    app.installNativeEventFilter(&filter);
    g_app_ready = true;
    if (g_terminate) QMetaObject::invokeMethod(&app, &end_loops, Qt::QueuedConnection);
}

void termination_finished() {
    if (g_finished) SetEvent(g_finished);
}
