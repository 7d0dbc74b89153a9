#pragma once
// The periodic jobs started by "Start Bot". Each job owns one thread: it runs its
// body, waits the interval the body asks for (counted from the end of the run) and
// runs again, until shutdown. The first runs keep the start order: a job's first
// run begins only after the previous job's first run has ended.

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class JobScheduler {
public:
    // A body runs once and returns the delay before its next run.
    using Body = std::function<std::chrono::milliseconds()>;

    JobScheduler() = default;
    JobScheduler(const JobScheduler&) = delete;
    JobScheduler& operator=(const JobScheduler&) = delete;
    ~JobScheduler();  // stops and joins

    void add(std::string name, Body body);

    // Starts every added job once; later calls do nothing.
    void start();
    bool started() const { return started_; }

    // Waits for every job thread to finish (after request_shutdown) for at most
    // `limit`. Returns true when all have ended.
    bool join_for(std::chrono::milliseconds limit);

private:
    struct Job;
    std::vector<std::shared_ptr<Job>> jobs_;
    bool started_ = false;
};

// The bodies of the three jobs, installed by start-up. An empty body does nothing.
struct JobBodies {
    std::function<void()> market_refresh;              // one market-table refresh
    std::function<void()> scan;                        // one scan run (bot)
    std::function<std::chrono::milliseconds()> sweep;  // one sweep run; returns its next delay
};
void set_job_bodies(JobBodies bodies);
JobBodies job_bodies();

// One tick of the scan job: one guarded scan run. Returns the delay to the next tick.
std::chrono::milliseconds auto_restart_handler();

// Adds the market refresh, the scan job and the pattern sweep, in that order.
void add_standard_jobs(JobScheduler& scheduler);

// Market refresh, scan cycle and pattern sweep intervals.
inline constexpr std::chrono::milliseconds kMarketInterval{1000};
inline constexpr std::chrono::milliseconds kScanInterval{7000};

// The scan guard: runs `body` once; a failure that escapes it is reported on
// standard output and as the guard's three console items with the restart line.
void auto_restart(const std::function<void()>& body);

// Local time of day as HH:MM:SS.
std::string local_time_hms();
// The local wall-clock time `t` in a strftime format ("%Y-%m-%d %H:%M:%S").
std::string local_time_text(const char* format, std::time_t t);
