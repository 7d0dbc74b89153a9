#pragma once
// The report-file channel: entries appended to Report.txt in the working directory.

#include <string>

inline constexpr const char* kReportFile = "Report.txt";
// Written just before an entry is appended and removed once it is complete: the
// length of Report.txt before the entry and the entry's length. A process killed in
// the middle of an append leaves it behind, and the next start cuts the torn entry.
inline constexpr const char* kReportPendingFile = ".Report.txt.pending";

// Appends one entry stamped with the current local time of day.
void append_report(const std::string& text);

// Appends one entry: line break, 58 hyphens, line break, "At HH:MM:SS PC time:",
// line break, the text unchanged. `time_hms` is the time of day as HH:MM:SS (only
// its first eight characters are used). The file is created on first append and
// never truncated; entries of different threads never interleave and a failed
// append leaves no partial entry. Throws std::runtime_error on failure.
void append_report(const std::string& time_hms, const std::string& text);

// Cuts an entry that an append stopped halfway left at the end of Report.txt (see
// kReportPendingFile). Returns true when one was cut. A file that was shortened or
// replaced since is left as it is. Throws std::runtime_error when the cut fails.
bool repair_report_file();

// The bytes of one entry as append_report writes them.
std::string report_entry(const std::string& time_hms, const std::string& text);
