#include <pthread.h>

#include <csignal>

#include "stop_signal.h"

namespace {
sigset_t g_stop_signals;
}

void prepare_stop_signal() {
    // Blocked in every thread, so only sigwait below receives them.
    sigemptyset(&g_stop_signals);
    sigaddset(&g_stop_signals, SIGINT);
    sigaddset(&g_stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &g_stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

void wait_for_stop_signal() {
    int sig = 0;
    sigwait(&g_stop_signals, &sig);
}
