#pragma once
// The signal journal: every signal report the bot sent or recorded, one row each, in a
// SQLite database (Signals.sqlite in the working directory). This is the database
// itself; signal_journal.h is the background writer the scan and the pattern sweep use.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

inline constexpr const char* kJournalFile = "Signals.sqlite";
// A file by the journal's name that is no SQLite database is moved here before a new
// journal is started (an older copy is replaced).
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

// One connection to a journal file. Not shared between threads.
class Journal {
public:
    static constexpr int kSchemaVersion = 1;
    // How long a write waits for another program (a second bot in the same folder)
    // that holds the database before it gives up with "database is locked".
    static constexpr int kBusyTimeoutMs = 1000;

    Journal();
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Opens `path`, creating the file or bringing an older schema up to date. A file
    // that is not a SQLite database is moved aside to <path>.damaged, with one line on
    // the console and standard output, and a new journal is started. Throws JournalError
    // when the file cannot be opened or set up, or its schema is newer than this program's.
    void open(const std::filesystem::path& path);
    bool is_open() const;
    // Ends the connection; the write-ahead log is folded into the file.
    void close();

    // Stores one entry as its own transaction. Returns its id. Throws JournalError.
    std::int64_t append(const JournalEntry& entry);
    // Stores all entries in one transaction: all of them or none. Throws JournalError.
    void append_all(const std::vector<JournalEntry>& entries);

    // The entries made at or after `since_epoch` (seconds since 1970), in the order they
    // were stored (by id), whatever the clock said in between.
    std::vector<JournalEntry> recent(std::int64_t since_epoch) const;
    std::int64_t count() const;

    // Writes every entry as CSV (RFC 4180: a header line, CRLF line ends, fields with a
    // comma, a quote or a line break in double quotes with quotes doubled; an absent
    // value is an empty field). The file is replaced whole. Throws JournalError.
    void export_csv(const std::filesystem::path& csv) const;

private:
    struct Db;
    std::unique_ptr<Db> db_;
};

// The CSV column names, in the order export_csv writes them (the table's columns).
const std::vector<std::string>& journal_columns();
