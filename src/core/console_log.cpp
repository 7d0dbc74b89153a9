/*
 * Appends stamped items to a log file and shifts full files through numbered generations.
 * append_console_log opens the file on demand, rotates it before an item that would pass the
 * limit, and remembers a failure so that a streak is reported once. All state sits in g_log; its
 * methods take no lock, so the caller must hold the mutex.
 */
#include "core/console_log.h"

#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/clock.h"
#include "core/jobs.h"
#include "core/platform.h"

namespace fs = std::filesystem;

namespace {

struct ConsoleLog {
    std::mutex m;
    bool on = false;
    std::uintmax_t limit = kConsoleLogLimit;
    std::ofstream file;  // opened by path: wide characters reach Windows unchanged
    std::uintmax_t size = 0;
    bool failing = false;
    fs::path path;  // absolute: the working directory of start-up, whatever comes later

    void close() {
        if (file.is_open()) file.close();
        file.clear();
    }

    bool open() {
        if (file.is_open()) return true;
        file.clear();
        file.open(path, std::ios::binary | std::ios::app);
        if (!file.is_open()) return false;
        std::error_code ec;
        const auto n = fs::file_size(path, ec);
        // What earlier runs left in the file counts towards the limit; an unreadable size counts
        // as 0.
        size = ec ? 0 : n;
        return true;
    }

    // Console.log becomes Console.log.1, .1 becomes .2 and so on; the oldest goes.
    void rotate() {
        close();
        std::error_code ec;
        // Appended to the path itself: a detour through narrow text would lose letters on Windows.
        const auto generation = [&](int k) {
            fs::path g = path;
            g += "." + std::to_string(k);
            return g;
        };
        // Oldest first: .3 is removed, .2 becomes .3, .1 becomes .2. The other order would
        // overwrite files not yet moved.
        fs::remove(generation(kConsoleLogGenerations), ec);
        for (int k = kConsoleLogGenerations - 1; k >= 1; --k)
            if (fs::exists(generation(k), ec)) fs::rename(generation(k), generation(k + 1), ec);
        fs::rename(path, generation(1), ec);
        size = 0;
    }
};

ConsoleLog g_log;

}  // namespace

void start_console_log(std::uintmax_t limit) {
    std::lock_guard lock(g_log.m);
    g_log.close();
    std::error_code ec;
    g_log.path = fs::absolute(kConsoleLogFile, ec);
    if (ec) g_log.path = kConsoleLogFile;
    g_log.limit = limit;
    g_log.on = true;
    g_log.failing = false;
}

void stop_console_log() {
    std::lock_guard lock(g_log.m);
    g_log.close();
    g_log.on = false;
}

std::string append_console_log(const std::string& text) {
    std::lock_guard lock(g_log.m);
    if (!g_log.on) return {};
    std::string entry = local_time_text("%Y-%m-%d %H:%M:%S ", wall_time()) + text;
    if (entry.empty() || entry.back() != '\n') entry += '\n';
    // At a limit of 100 and a size of 60, an entry of 40 bytes still fits and one of 41 rotates.
    // An empty file is not rotated, however long the entry.
    if (g_log.open() && g_log.size > 0 && g_log.size + entry.size() > g_log.limit) g_log.rotate();
    // Opened again because rotate() closes the file; the flush makes a failure show at this item.
    bool written = g_log.open() && g_log.file.write(entry.data(), static_cast<std::streamsize>(entry.size())) &&
                   g_log.file.flush();
    if (written) g_log.size += entry.size();
    // Closing makes the next item open the file afresh, which is how writing recovers.
    if (!written) g_log.close();
    const bool was_failing = g_log.failing;
    g_log.failing = !written;
    if (written && was_failing) return "Console.log is written again.";
    if (!written && !was_failing)
        return "Console.log cannot be written (" + platform_path_text(g_log.path) +
               "); console items go on here only until it can.";
    return {};
}
