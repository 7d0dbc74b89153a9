#pragma once
// Console.log: every console item, with its local date and time, in the working
// directory, so that what the window's bounded console has dropped can still be read.
// The file is rotated when it would pass its size limit: Console.log.1 to .3 keep the
// older ones, the oldest is dropped.

#include <cstdint>
#include <string>

inline constexpr const char* kConsoleLogFile = "Console.log";
inline constexpr std::uintmax_t kConsoleLogLimit = 10u << 20;
inline constexpr int kConsoleLogGenerations = 3;

// From now on console items also go to Console.log in the working directory. Start-up
// calls it; without it (tests) nothing is written.
void start_console_log(std::uintmax_t limit = kConsoleLogLimit);
void stop_console_log();

// Appends one item with its time stamp. Answers a line for the console when the file
// could not be written and the previous item could (one line per streak), else "".
std::string append_console_log(const std::string& text);
