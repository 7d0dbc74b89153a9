#pragma once
// What the window's journal pane shows, made on a job thread: the newest signals of the
// last seven days, each with its pair's latest close and the change since. The job
// follows the journal file and the scan's closes while the pane is open and hands every
// new view to the window through the GUI bridge.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal.h"

// The newest close of every pair the scan reached.
using LatestCloses = std::map<std::string, double>;

struct JournalViewRow {
    JournalEntry entry;
    double latest = 0;  // the pair's latest close; NaN when the scan has none
    double change = 0;  // percent from the report's close to the latest; NaN when either is missing
    int direction = 0;  // see signal_direction
};

struct JournalView {
    std::vector<JournalViewRow> rows;  // newest first, at most kShownRows
    std::int64_t total = 0;            // signals of the span in all
    bool missing = false;              // no journal file in this folder
    std::string error;                 // the journal cannot be read
    int read = 0;                      // the read it came from (JournalStats::reads_started)
};

// +1 when the signal says buy, -1 sell, 0 neither: the strategy's own signal; else the
// rules' when they all agree; for a pattern the way it points (a top falls, a bottom rises).
int signal_direction(const JournalEntry& e);

// The signals made from `now` - kJournalDays days to `now` + kJournalAheadSeconds (a
// clock a little ahead is forgiven; rows of a clock far ahead are left out), newest
// first, measured against `latest`.
JournalView read_journal_view(const std::filesystem::path& file, std::int64_t now, std::size_t limit,
                              const LatestCloses& latest = {});
// The rows' latest closes and changes against `latest`.
void measure_journal_view(JournalView& view, const LatestCloses& latest);

class JournalStats {
public:
    static constexpr std::size_t kShownRows = 500;
    static constexpr std::int64_t kJournalDays = 7;
    static constexpr std::int64_t kJournalAheadSeconds = 24 * 3600;
    // How often the job looks whether the file changed, and when it reads it anyway
    // (the span moves on).
    static constexpr std::chrono::milliseconds kLookInterval{1000};
    static constexpr std::int64_t kRereadSeconds = 600;

    JournalStats() = default;
    ~JournalStats();
    JournalStats(const JournalStats&) = delete;
    JournalStats& operator=(const JournalStats&) = delete;

    // The scan's newest close of a pair (any thread).
    void note_latest_close(const std::string& pair, double close);
    // Forgets every close (tests).
    void clear_latest_closes();
    // A pane opens (true) or closes (false). While one is open the job reads the journal
    // in `file` (made absolute now) when it changed and measures it again when a close did.
    void watch(bool on, const std::filesystem::path& file = kJournalFile);
    // Reads the journal again soon, changed or not.
    void refresh();
    // Reads started so far.
    int reads_started() const;

private:
    void run();

    mutable std::mutex m_;
    std::condition_variable wake_;
    int watchers_ = 0;
    bool forced_ = false, closes_changed_ = false, stop_ = false;
    int reads_ = 0;
    std::filesystem::path file_;
    LatestCloses closes_;
    std::thread thread_;  // started by the first watch
};

// The program's one journal job.
JournalStats& journal_stats();
