/*
 * Turns a notification into one JSON line, appends it to the log file, then writes a readable copy
 * to the echo stream. The line is built before the lock is taken, so only the output is
 * serialized.
 */
#include "notification_log.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "candle_time.h"

NotificationLog::NotificationLog(std::filesystem::path file, std::ostream& echo)
    : file_(std::move(file)), echo_(echo) {}

void NotificationLog::append(int64_t time_ms, std::string_view id, std::string_view text) {
    nlohmann::ordered_json record;
    record["time"] = format_utc(time_ms);
    record["id"] = std::string(id);
    record["text"] = std::string(text);
    // Bytes that are not UTF-8 are replaced rather than refused: the notification
    // still gets recorded.
    const std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

    // Held over both outputs, so that concurrent entries never mix and have the same order in
    // each.
    std::lock_guard lock(m_);
    std::ofstream out(file_, std::ios::binary | std::ios::app);
    out << line;
    out.flush();
    // Checked after the flush, when buffered write errors have surfaced; a failed entry is not
    // echoed.
    if (!out) throw std::runtime_error("cannot write the notification log");
    echo_ << "notification " << format_utc(time_ms) << " id=" << printable(id) << "\n" << printable(text) << "\n";
    echo_.flush();
}

std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\n' && c != '\t') || u == 0x7f) c = '?';
    }
    return out;
}
