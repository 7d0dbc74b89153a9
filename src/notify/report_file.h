#pragma once
// The report-file channel: entries appended to Report.txt in the working directory.

#include <string>

inline constexpr const char* kReportFile = "Report.txt";

// Appends one entry stamped with the current local time of day.
void append_report(const std::string& text);

// Appends one entry: line break, 58 hyphens, line break, "At HH:MM:SS PC time:",
// line break, the text unchanged. `time_hms` is the time of day as HH:MM:SS (only
// its first eight characters are used). The file is created on first append and
// never truncated; entries of different threads never interleave and a failed
// append leaves no partial entry. Throws std::runtime_error on failure.
void append_report(const std::string& time_hms, const std::string& text);

// The bytes of one entry as append_report writes them.
std::string report_entry(const std::string& time_hms, const std::string& text);
