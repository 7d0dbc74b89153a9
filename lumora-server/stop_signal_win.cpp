#include <windows.h>

#include "stop_signal.h"

namespace {

HANDLE g_stop = nullptr;
HANDLE g_stopped = nullptr;

BOOL WINAPI on_console_event(DWORD) {
    SetEvent(g_stop);
    // Windows ends the process when the handler returns from a close or log-off event:
    // give main() the moment it needs to stop the server.
    WaitForSingleObject(g_stopped, 5000);
    return TRUE;
}

}  // namespace

void prepare_stop_signal() {
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void wait_for_stop_signal() {
    WaitForSingleObject(g_stop, INFINITE);
    SetEvent(g_stopped);
}
