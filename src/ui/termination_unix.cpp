// Termination signals on POSIX systems: SIGTERM and SIGINT (a session logout, Ctrl+C
// in a terminal) end the program through the normal shutdown.
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>

#include "ui/startup.h"

namespace {
// The handler writes to [0]; the GUI thread reads [1]. Both ends never block.
int g_signal_fds[2] = {-1, -1};
std::atomic<bool> g_terminate{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets it");

void on_termination_signal(int) {
    const int saved = errno;
    g_terminate = true;
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signal_fds[0], &c, 1);
    errno = saved;
}
}  // namespace

void catch_termination_signals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_signal_fds) != 0)
        g_signal_fds[0] = g_signal_fds[1] = -1;  // the flag alone still stops start-up
    struct sigaction sa {};
    sa.sa_handler = on_termination_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    // A launcher may hand the signals on blocked; they must reach the handler all the same.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
}

bool termination_requested() {
    return g_terminate;
}

void quit_on_termination_signals(QApplication& app) {
    if (g_signal_fds[1] < 0) return;
    // Stays enabled: every signal, the second one included, ends whatever loop runs,
    // a message box's own loop at start-up as much as the main one.
    auto* notifier = new QSocketNotifier(g_signal_fds[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char drained[64];
        while (::read(g_signal_fds[1], drained, sizeof drained) > 0) {
        }
        QApplication::closeAllWindows();
        QApplication::quit();
    });
}

void termination_finished() {}
