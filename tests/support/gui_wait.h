#pragma once
// Waiting in widget tests that run under GoogleTest: keeps the event loop turning
// until a condition holds. Returns whether it held in time, for ASSERT_TRUE.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

template <typename Pred>
bool wait_until(Pred pred, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

// Keeps the event loop turning for `ms` milliseconds.
inline void pump_events(int ms) {
    wait_until([] { return false; }, ms);
}
