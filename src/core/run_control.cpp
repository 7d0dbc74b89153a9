/*
 * Pairs an atomic flag, cheap to poll, with a condition variable that ends sleeps early.
 */
#include "core/run_control.h"

#include <condition_variable>
#include <mutex>

std::atomic<int> start_mode{0};

namespace {
std::atomic<bool> g_shutdown{false};
std::mutex g_mutex;
std::condition_variable g_cv;
}  // namespace

bool shutting_down() {
    return g_shutdown.load();
}

void request_shutdown() {
    {
        // Changed under the mutex, so a sleeper cannot test the flag, miss the notification and
        // sleep on.
        std::lock_guard lock(g_mutex);
        start_mode = 0;
        g_shutdown = true;
    }
    g_cv.notify_all();
}

void reset_shutdown_for_tests() {
    std::lock_guard lock(g_mutex);
    g_shutdown = false;
}

bool interruptible_sleep(std::chrono::milliseconds d) {
    std::unique_lock lock(g_mutex);
    return !g_cv.wait_for(lock, d, [] { return g_shutdown.load(); });
}
