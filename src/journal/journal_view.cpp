/*
 * Builds the view of recent journal signals and keeps it current from one background thread.
 * Callers only set flags, the file path and the closes under m_. The thread copies these, releases
 * the lock for the slow work and passes each finished view to the GUI bridge. A look at the file
 * can lead to a full read, to a fresh measurement of the last view against new closes, or to
 * nothing. Reads happen only while at least one watcher is registered.
 */
#include "journal/journal_view.h"

#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "core/clock.h"
#include "core/gui_bridge.h"
#include "journal/signal_journal.h"

namespace fs = std::filesystem;

namespace {

constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

// What the job knows of the file without reading it: the writer's changes in this
// program and the file's times and sizes (another program in the same folder).
struct Stamp {
    std::uint64_t changes = 0;
    std::int64_t main_time = 0, wal_time = 0;
    std::uintmax_t main_size = 0, wal_size = 0;
    bool operator==(const Stamp&) const = default;
};

// On failure both time and size become 0, so an absent file has a steady stamp and its later
// appearance counts as a change.
std::int64_t file_time(const fs::path& p, std::uintmax_t& size) {
    std::error_code ec;
    const auto t = fs::last_write_time(p, ec);
    if (ec) {
        size = 0;
        return 0;
    }
    size = fs::file_size(p, ec);
    if (ec) size = 0;
    return static_cast<std::int64_t>(t.time_since_epoch().count());
}

// The -wal file counts too, because in write-ahead mode SQLite can commit rows there while the
// main file stays untouched.
Stamp stamp_of(const fs::path& file) {
    Stamp s;
    s.changes = signal_journal_changes();
    fs::path wal = file;
    wal += "-wal";
    s.main_time = file_time(file, s.main_size);
    s.wal_time = file_time(wal, s.wal_size);
    return s;
}

}  // namespace

// A pattern name decides alone, and one in neither list gives 0. Otherwise a nonzero strategy
// signal outranks the rules. Rules of 1, 0, 1 give +1, but a single -1 among them gives 0.
int signal_direction(const JournalEntry& e) {
    if (e.pattern) {
        static const char* const rising[] = {"inv_head_and_shoulder", "double_bottom", "triple_bottom", "flag",
                                             "flag2"};
        static const char* const falling[] = {"head_and_shoulder", "double_top", "triple_top", "inv_flag", "inv_flag2"};
        for (const char* p : rising)
            if (*e.pattern == p) return 1;
        for (const char* p : falling)
            if (*e.pattern == p) return -1;
        return 0;
    }
    if (e.strategy_signal != 0) return e.strategy_signal > 0 ? 1 : -1;
    int up = 0, down = 0;
    for (int r : e.rules) {
        up += r > 0;
        down += r < 0;
    }
    if (up > 0 && down == 0) return 1;
    if (down > 0 && up == 0) return -1;
    return 0;
}

void measure_journal_view(JournalView& view, const LatestCloses& latest) {
    for (JournalViewRow& r : view.rows) {
        const auto at = latest.find(r.entry.pair);
        r.latest = at != latest.end() ? at->second : kNoValue;
        const double close = r.entry.close ? *r.entry.close : kNoValue;
        // A close of 200 and a latest of 210 give 5. Comparisons with NaN are false, so a missing
        // price ends as NaN, and a zero close never divides.
        r.change = close > 0 && r.latest > 0 ? (r.latest - close) / close * 100 : kNoValue;
    }
}

JournalView read_journal_view(const fs::path& file, std::int64_t now, std::size_t limit, const LatestCloses& latest) {
    JournalView out;
    std::error_code ec;
    // Must come before open, which would create the file.
    if (!fs::exists(file, ec)) {
        out.missing = true;
        return out;
    }
    JournalPage page;
    try {
        Journal journal;
        journal.open(file);
        page = journal.newest(now - JournalStats::kJournalDays * 24 * 3600, now + JournalStats::kJournalAheadSeconds,
                              limit);
    } catch (const std::exception& e) {
        out.error = e.what();
        return out;
    }
    out.total = page.total;
    out.rows.reserve(page.entries.size());
    for (JournalEntry& e : page.entries) {
        JournalViewRow r;
        // Must precede the move, which empties the entry's strings.
        r.direction = signal_direction(e);
        r.entry = std::move(e);
        out.rows.push_back(std::move(r));
    }
    measure_journal_view(out, latest);
    return out;
}

// The lock is released before the join because run() needs m_ to leave its wait and see stop_.
JournalStats::~JournalStats() {
    {
        std::lock_guard lock(m_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void JournalStats::note_latest_close(const std::string& pair, double close) {
    std::lock_guard lock(m_);
    auto& kept = closes_[pair];
    if (kept == close) return;
    kept = close;
    closes_changed_ = true;
    // The scan notes every pair of a run in quick succession: the job measures them
    // together at its next look rather than once per pair.
}

void JournalStats::clear_latest_closes() {
    std::lock_guard lock(m_);
    closes_.clear();
    closes_changed_ = true;
}

void JournalStats::watch(bool on, const fs::path& file) {
    std::lock_guard lock(m_);
    if (on) {
        ++watchers_;
        file_ = fs::absolute(file);
        forced_ = true;
        // The thread outlives the last watcher and idles until the next one, so it is started only
        // once.
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    } else if (watchers_ > 0) {
        --watchers_;
    }
    wake_.notify_all();
}

void JournalStats::refresh() {
    std::lock_guard lock(m_);
    forced_ = true;
    wake_.notify_all();
}

int JournalStats::reads_started() const {
    std::lock_guard lock(m_);
    return reads_;
}

void JournalStats::run() {
    Stamp read_stamp;
    bool have_read = false;
    std::int64_t read_at = 0;
    std::shared_ptr<JournalView> shown;  // the last view handed over, measured again when a close changes
    std::unique_lock lock(m_);
    while (!stop_) {
        // A timeout also falls through, which gives the regular look; new closes do not wake the
        // thread.
        wake_.wait_for(lock, kLookInterval, [&] { return stop_ || (watchers_ > 0 && forced_); });
        if (stop_) break;
        if (watchers_ == 0) continue;
        // Flags are cleared in the same locked section that copies the data, so a change arriving
        // during the read is kept for the next look.
        const bool forced = std::exchange(forced_, false);
        const bool closes_changed = std::exchange(closes_changed_, false);
        const LatestCloses closes = closes_;
        const fs::path file = file_;
        lock.unlock();
        // Taken before the read, so a write landing during it shows as a difference next time.
        const Stamp stamp = stamp_of(file);
        const std::int64_t now = static_cast<std::int64_t>(wall_time());
        // The last test covers a clock that was set back, which would otherwise delay the timed
        // reread.
        const bool reread =
            forced || !have_read || !(stamp == read_stamp) || now - read_at >= kRereadSeconds || now < read_at;
        std::shared_ptr<JournalView> view;
        if (reread) {
            int number;
            {
                std::lock_guard count(m_);
                number = ++reads_;
            }
            view = std::make_shared<JournalView>(read_journal_view(file, now, kShownRows, closes));
            view->read = number;
            read_stamp = stamp;
            read_at = now;
            have_read = true;
        } else if (closes_changed && shown) {
            // The window may still hold the earlier view, so a copy is measured rather than the
            // shared one.
            view = std::make_shared<JournalView>(*shown);
            measure_journal_view(*view, closes);
        }
        if (view) {
            shown = view;
            if (const auto bridge = gui_bridge()) bridge->show_journal(view);
        }
        lock.lock();
    }
}

JournalStats& journal_stats() {
    static JournalStats stats;
    return stats;
}
