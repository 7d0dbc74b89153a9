#pragma once
// The relay's record of notifications: one JSON object per line in the log file,
// {"time":"YYYY-MM-DD HH:MM:SS","id":"...","text":"..."} (UTC), and a readable copy
// on the echo stream. The service code is a credential and is recorded nowhere.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string_view>

class NotificationLog {
public:
    NotificationLog(std::filesystem::path file, std::ostream& echo);

    // Throws std::runtime_error when the log file cannot be written.
    void append(int64_t time_ms, std::string_view id, std::string_view text);

private:
    std::filesystem::path file_;
    std::ostream& echo_;
    std::mutex m_;
};

// `text` fit for a terminal: control characters other than line breaks and tabs
// become '?', so that a notification cannot drive the terminal.
std::string printable(std::string_view text);
