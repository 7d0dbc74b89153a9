/*
 * Holds the bridge in force and the console items waiting for one, both under one mutex.
 * print_console writes the log first, then passes the item on. The bridge is called with the mutex
 * released, so a bridge that prints in turn does not deadlock.
 */
#include "core/gui_bridge.h"

#include <mutex>

#include "core/console_log.h"

namespace {
std::mutex g_mutex;
std::shared_ptr<GuiBridge> g_bridge;
std::vector<std::string> g_pending;  // console items printed before a window existed
}  // namespace

void set_gui_bridge(std::shared_ptr<GuiBridge> bridge) {
    std::vector<std::string> pending;
    {
        std::lock_guard lock(g_mutex);
        g_bridge = bridge;
        // Swapped out only for a real bridge; removing one leaves waiting items in place.
        if (bridge) pending.swap(g_pending);
    }
    for (const auto& text : pending) bridge->print_console(text);
}

std::shared_ptr<GuiBridge> gui_bridge() {
    std::lock_guard lock(g_mutex);
    return g_bridge;
}

namespace {

void hand_to_bridge(const std::string& text) {
    std::shared_ptr<GuiBridge> bridge;
    {
        std::lock_guard lock(g_mutex);
        bridge = g_bridge;
        if (!bridge) {
            g_pending.push_back(text);
            return;
        }
    }
    bridge->print_console(text);
}

}  // namespace

void print_console(const std::string& text) {
    const std::string log_problem = append_console_log(text);
    hand_to_bridge(text);
    if (!log_problem.empty()) hand_to_bridge(log_problem);  // about the file itself: not written to it
}
