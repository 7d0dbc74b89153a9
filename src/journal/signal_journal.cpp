#include "journal/signal_journal.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/gui_bridge.h"
#include "core/platform.h"

namespace fs = std::filesystem;

namespace {

// At most this many entries go into one transaction.
constexpr std::size_t kBatchLimit = 1000;
constexpr std::chrono::hours kPruneInterval{24};
constexpr std::int64_t kSecondsPerDay = 24 * 3600;

std::atomic<std::uint64_t> g_changes{0};

void say(const std::string& line) {
    std::cout << line << std::endl;
    print_console(line);
}

// One writer thread for one journal file. The file is opened for each batch and closed
// after it, so another program (a second bot, the user's SQLite browser, Windows'
// delete) finds it free between writes.
class Writer : public std::enable_shared_from_this<Writer> {
public:
    explicit Writer(fs::path file) : file_(std::move(file)), name_(platform_path_text(file_.filename())) {}

    void start() {
        thread_ = std::thread([self = shared_from_this()] { self->run(); });
    }

    void push(JournalEntry entry) {
        bool announce = false;
        {
            std::lock_guard lock(m_);
            if (queue_.size() >= kJournalQueueLimit) {
                queue_.pop_front();
                announce = !dropping_;
                dropping_ = true;
            }
            queue_.push_back({next_seq_++, std::move(entry)});
            wake_ = true;
        }
        work_cv_.notify_one();
        if (announce)
            say("The signal journal holds " + std::to_string(kJournalQueueLimit) +
                " unwritten entries; the oldest are given up.");
    }

    bool flush(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_);
        if (queue_.empty()) return true;
        const std::uint64_t asked_at = started_;
        wake_ = true;
        work_cv_.notify_one();
        done_cv_.wait_for(lock, limit, [&] { return queue_.empty() || ended_ || (finished_ > asked_at && failed_); });
        return queue_.empty();
    }

    // True when the thread ended and everything queued was written.
    bool stop(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_);
        stop_ = wake_ = true;
        work_cv_.notify_one();
        done_cv_.wait_for(lock, limit, [&] { return ended_; });
        const bool ended = ended_, written = queue_.empty();
        lock.unlock();
        // A write held up past the limit (a locked file) finishes on its own; the
        // thread keeps the writer alive until then.
        if (ended)
            thread_.join();
        else
            thread_.detach();
        return ended && written;
    }

    std::size_t backlog() {
        std::lock_guard lock(m_);
        return queue_.size();
    }

    void keep_days(int days) {
        {
            std::lock_guard lock(m_);
            keep_days_ = days;
            prune_at_ = Clock::now();
        }
        work_cv_.notify_one();
    }

private:
    struct Queued {
        std::uint64_t seq;
        JournalEntry entry;
    };

    using Clock = std::chrono::steady_clock;

    void run() {
        check_at_start();
        std::unique_lock lock(m_);
        for (;;) {
            const auto retry_due = [&] { return failed_ && !queue_.empty() && Clock::now() >= retry_at_; };
            const auto prune_due = [&] { return keep_days_ > 0 && Clock::now() >= prune_at_; };
            const auto due = [&] { return stop_ || (wake_ && !queue_.empty()) || retry_due() || prune_due(); };
            auto deadline = Clock::time_point::max();
            if (failed_ && !queue_.empty()) deadline = retry_at_;
            if (keep_days_ > 0) deadline = std::min(deadline, prune_at_);
            if (deadline == Clock::time_point::max())
                work_cv_.wait(lock, due);
            else
                work_cv_.wait_until(lock, deadline, due);
            if (!stop_ && prune_due()) {
                const int days = keep_days_;
                prune_at_ = Clock::now() + kPruneInterval;
                lock.unlock();
                prune(days);
                lock.lock();
                continue;
            }
            if (queue_.empty()) {
                if (stop_) break;
                continue;
            }
            if (!stop_ && !wake_ && !retry_due()) continue;
            wake_ = false;
            const std::size_t n = std::min(queue_.size(), kBatchLimit);
            std::vector<JournalEntry> batch;
            batch.reserve(n);
            for (std::size_t i = 0; i < n; ++i) batch.push_back(queue_[i].entry);
            const std::uint64_t last = queue_[n - 1].seq;
            ++started_;
            lock.unlock();
            const bool ok = write(batch);
            lock.lock();
            ++finished_;
            failed_ = !ok;
            if (ok) {
                while (!queue_.empty() && queue_.front().seq <= last) queue_.pop_front();
                dropping_ = false;
                wake_ = wake_ || !queue_.empty();
            } else {
                retry_at_ = Clock::now() + kJournalRetryInterval;
            }
            done_cv_.notify_all();
            if (!ok && stop_) break;  // shutdown makes one last attempt only
        }
        ended_ = true;
        done_cv_.notify_all();
    }

    // A journal damaged inside may still open and even be read; the check finds it
    // before the first write, so it is set aside once instead of failing every write.
    void check_at_start() {
        std::error_code ec;
        if (!fs::exists(file_, ec)) return;
        try {
            Journal journal;
            journal.open(file_, true);
            journal.close();
            written_ = true;
            ++g_changes;
        } catch (const std::exception& e) {
            fail(e.what());
        }
    }

    void prune(int days) {
        try {
            std::error_code ec;
            if (!fs::exists(file_, ec)) return;
            Journal journal;
            journal.open(file_);
            const auto now = static_cast<std::int64_t>(wall_time());
            const std::int64_t gone = journal.delete_older_than(now - days * kSecondsPerDay);
            journal.close();
            if (gone > 0) {
                ++g_changes;
                std::cout << name_ << ": " << gone << " signals older than " << days << " days deleted." << std::endl;
            }
        } catch (const std::exception& e) {
            // Tried again at the next interval; a failing file is reported by the writes.
            std::cout << name_ << ": old signals not deleted: " << e.what() << std::endl;
        }
    }

    // Runs on the writer thread without the lock.
    bool write(const std::vector<JournalEntry>& batch) {
        try {
            std::error_code ec;
            if (written_ && !fs::exists(file_, ec) && !ec) {
                written_ = false;
                say(name_ + " was removed while the bot ran; a new one is started.");
            }
            try {
                Journal journal;
                journal.open(file_);
                journal.append_all(batch);
            } catch (const JournalDamaged& e) {
                // The connection is closed by now: the file can be moved.
                set_journal_aside(file_, std::string("is damaged (") + e.what() + ")");
                Journal journal;
                journal.open(file_);
                journal.append_all(batch);
            }
            written_ = true;
            ++g_changes;
            if (failing_) std::cout << name_ << " is written again." << std::endl;
            failing_ = false;
            return true;
        } catch (const std::exception& e) {
            fail(e.what());
        } catch (...) {
            fail(name_ + ": unknown failure");
        }
        return false;
    }

    void fail(const std::string& why) {
        if (failing_) return;
        failing_ = true;
        say(why + "; the signal journal keeps its entries in memory until it can be written.");
    }

    const fs::path file_;
    const std::string name_;
    // Writer thread only.
    bool written_ = false;  // the file was there after the last write
    bool failing_ = false;

    std::mutex m_;
    std::condition_variable work_cv_, done_cv_;
    std::deque<Queued> queue_;
    std::uint64_t next_seq_ = 0;
    std::uint64_t started_ = 0, finished_ = 0;  // write attempts
    bool failed_ = false;                       // the last attempt failed
    Clock::time_point retry_at_{};              // when a failed batch is tried again
    int keep_days_ = 0;                         // 0: old entries are kept
    Clock::time_point prune_at_{};
    bool wake_ = false, stop_ = false, ended_ = false, dropping_ = false;
    std::thread thread_;
};

std::mutex g_mutex;
std::shared_ptr<Writer> g_writer;

std::shared_ptr<Writer> writer() {
    std::lock_guard lock(g_mutex);
    return g_writer;
}

}  // namespace

void start_signal_journal(const fs::path& file) {
    std::lock_guard lock(g_mutex);
    if (g_writer) return;
    g_writer = std::make_shared<Writer>(fs::absolute(file));
    g_writer->start();
}

void journal_signal(JournalEntry entry) noexcept {
    try {
        if (const auto w = writer()) w->push(std::move(entry));
    } catch (...) {
        // Out of memory: the report itself has gone out; only its journal line is lost.
    }
}

bool flush_signal_journal(std::chrono::milliseconds limit) {
    const auto w = writer();
    return !w || w->flush(limit);
}

bool stop_signal_journal(std::chrono::milliseconds limit) {
    std::shared_ptr<Writer> w;
    {
        std::lock_guard lock(g_mutex);
        w.swap(g_writer);
    }
    return !w || w->stop(limit);
}

std::size_t signal_journal_backlog() {
    const auto w = writer();
    return w ? w->backlog() : 0;
}

std::uint64_t signal_journal_changes() {
    return g_changes.load();
}

void keep_signal_journal_days(int days) {
    if (const auto w = writer()) w->keep_days(days);
}

const char* journal_mode(int chained) {
    return chained == 1 ? "single" : "chained";
}

const char* journal_channel(int method) {
    switch (method) {
        case 1:
            return "relay";
        case 2:
            return "telegram";
        case 3:
            return "file";
        default:
            return "none";
    }
}
