#pragma once
// The program's signal journal: the scan and the pattern sweep hand every report to
// journal_signal, which returns at once; one background thread writes them to
// Signals.sqlite in the working directory, several queued entries in one transaction.
//
// A journal that cannot be written (locked by another program past the busy wait,
// read-only, a full disk) costs one line on the console and standard output per run of
// failures, never a report and never a run: the entries wait in memory (at most
// kJournalQueueLimit) and the writer tries again every kJournalRetryInterval, and at
// once when the next entry comes. A journal file removed while the program runs is
// started anew, said in one line. A damaged journal (one that fails SQLite's integrity
// check when the writer starts, or whose writes fail as malformed) is set aside (see
// set_journal_aside) and a new journal takes the entries.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "journal/journal.h"

inline constexpr std::size_t kJournalQueueLimit = 10000;
inline constexpr std::chrono::milliseconds kJournalStopLimit{1500};
// While entries wait after a failed write, the writer tries again this often.
inline constexpr std::chrono::milliseconds kJournalRetryInterval{3000};

// Starts the writer for `file` (made absolute against the working directory now).
// Until it is started, journal_signal keeps nothing: only the program journals, not
// every test that sends a report. A second call while it runs changes nothing.
void start_signal_journal(const std::filesystem::path& file = kJournalFile);

// Queues one entry and returns at once; never throws.
void journal_signal(JournalEntry entry) noexcept;

// Writes what is queued now. Returns true when it is all stored, false when a write
// failed (the entries stay queued) or `limit` passed first.
bool flush_signal_journal(std::chrono::milliseconds limit);

// Shutdown: writes what is queued (waiting at most `limit`) and ends the writer; the
// file is closed. Returns true when nothing queued was left unwritten. Does nothing
// when the writer was not started.
bool stop_signal_journal(std::chrono::milliseconds limit = kJournalStopLimit);

// Entries waiting to be written (tests).
std::size_t signal_journal_backlog();

// Counts the writer's changes to the file (batches stored, old entries deleted, a new
// file started); a reader compares it with the value it saw last.
std::uint64_t signal_journal_changes();

// Keeps the entries of the last `days` days: older ones are deleted by the writer now
// and then about once a day (0 keeps everything). Does nothing when the writer was not
// started.
void keep_signal_journal_days(int days);

// The column texts of a report: "single" when the settings' mode slot is 1, else
// "chained"; the channel of delivery method 1, 2, 3 ("relay", "telegram", "file"),
// "none" for any other.
const char* journal_mode(int chained);
const char* journal_channel(int method);
