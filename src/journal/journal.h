#pragma once
// The signal journal: every signal report the bot sent or recorded, one row each, in a
// SQLite database (Signals.sqlite in the working directory). This is the database
// itself; signal_journal.h is the background writer the scan and the pattern sweep use.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/sqlite_file.h"

inline constexpr const char* kJournalFile = "Signals.sqlite";
// A damaged journal is moved aside to <name>.damaged before a new journal is started;
// when that name is taken, to <name>.damaged.2, .3 and so on: no copy replaces another.
inline constexpr const char* kJournalDamagedSuffix = ".damaged";

// One report. The texts are those the columns hold (see journal.cpp for the schema).
struct JournalEntry {
    std::int64_t id = 0;                 // given by the database; ignored by append
    std::int64_t time_utc = 0;           // seconds since 1970 when the report was made
    std::string local_time;              // the local time of day the report shows, HH:MM:SS
    std::string pair;                    // "ETHUSDT"
    std::string time_frame;              // the report's time-frame label: "5m", "1h", "1W"
    std::string mode;                    // "single" or "chained"
    std::string kind;                    // "rules", "strategy" or "pattern"
    std::string channel;                 // "telegram", "relay", "file" or "none"
    bool delivered = false;              // the channel took the report
    std::array<int, 16> rules{};         // R1..R16 at the newest candle (0 for a pattern report)
    int strategy_signal = 0;             // the strategy signal of the newest candle (0 for a pattern report)
    std::optional<double> close;         // the pair's newest close when the report was made
    std::optional<std::string> pattern;  // pattern reports only
    std::optional<double> resemblance;   // pattern reports only, a fraction

    bool operator==(const JournalEntry&) const = default;
};

// Failure texts name the file and SQLite's reason ("Signals.sqlite: database is locked").
struct JournalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The file is damaged: SQLite found it malformed, or it failed the integrity check.
struct JournalDamaged : JournalError {
    using JournalError::JournalError;
};

// What the window's journal pane shows: the newest entries of a time span.
struct JournalPage {
    std::vector<JournalEntry> entries;  // newest first (by id), at most the number asked for
    std::int64_t total = 0;             // every entry of the span
};

// Called now and then during a long read with the rows done and the rows in all;
// returning false stops the work.
using JournalProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

// One connection to a journal file. Not shared between threads.
class Journal {
public:
    static constexpr int kSchemaVersion = 1;
    // How long a write waits for another program (a second bot in the same folder)
    // that holds the database before it gives up with "database is locked".
    static constexpr int kBusyTimeoutMs = SqliteFile::kBusyTimeoutMs;

    Journal();
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Opens `path`, creating the file or bringing an older schema up to date. A file
    // that is not a SQLite database (or, with `check_integrity`, one that fails SQLite's
    // integrity check) is moved aside (see kJournalDamagedSuffix), with one line on the
    // console and standard output, and a new journal is started. Throws JournalError
    // when the file cannot be opened or set up, or its schema is newer than this program's.
    void open(const std::filesystem::path& path, bool check_integrity = false);
    bool is_open() const;
    // Ends the connection; the write-ahead log is folded into the file.
    void close();

    // Stores one entry as its own transaction. Returns its id. Throws JournalError
    // (JournalDamaged when SQLite finds the file malformed).
    std::int64_t append(const JournalEntry& entry);
    // Stores all entries in one transaction: all of them or none. Throws as append does.
    void append_all(const std::vector<JournalEntry>& entries);

    // The entries made from `since_epoch` to `until_epoch` (seconds since 1970, both
    // included), in the order they were stored (by id), whatever the clock said in between.
    std::vector<JournalEntry> recent(std::int64_t since_epoch,
                                     std::int64_t until_epoch = std::numeric_limits<std::int64_t>::max()) const;
    // The newest `limit` entries made from `since_epoch` to `until_epoch`, and how many
    // there are in all. Reads through the time index: its cost follows the span, not the file.
    JournalPage newest(std::int64_t since_epoch, std::int64_t until_epoch, std::size_t limit) const;
    std::int64_t count() const;
    // Deletes the entries made before `epoch`; returns how many went.
    std::int64_t delete_older_than(std::int64_t epoch);

    // Writes every entry as CSV (RFC 4180: a header line, CRLF line ends, fields with a
    // comma, a quote or a line break in double quotes with quotes doubled; an absent
    // value is an empty field). local_time is the moment of the report in the zone the
    // computer is set to now, with its date and offset ("2024-03-04T16:00:00+05:30").
    // The file is replaced whole, and only once every row is read. `progress` may stop
    // the export (nothing is written then). Throws JournalError.
    void export_csv(const std::filesystem::path& csv, const JournalProgress& progress = {}) const;

private:
    struct Db;
    std::unique_ptr<Db> db_;
};

// The CSV column names, in the order export_csv writes them (the table's columns).
const std::vector<std::string>& journal_columns();

// The statement Journal::newest reads with (?1 since, ?2 until, ?3 limit), for a look at
// its query plan.
const std::string& journal_newest_sql();

// Moves the damaged journal `path` aside under the first free name (see
// kJournalDamagedSuffix), its write-ahead log beside it, and says so in one line on the
// console and standard output, with `why`. Returns the name it now has. Throws
// JournalError when it cannot be moved.
std::filesystem::path set_journal_aside(const std::filesystem::path& path, const std::string& why);

// "2024-03-04T16:00:00+05:30": the moment `epoch` in the zone the computer is set to.
std::string local_time_with_offset(std::int64_t epoch);
