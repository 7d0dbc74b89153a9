/*
 * Runs periodic jobs, each on its own thread that repeats one body and sleeps for the delay the
 * body returned. For the first run the threads form a chain: each waits for the first_done flag of
 * the job added before it. A loop ends when start_mode is no longer 1 or the sleep returns false.
 * The standard jobs fetch their body as a copy at every tick, so it runs without the lock and can
 * be replaced in between.
 */
#include "core/jobs.h"

#include <condition_variable>
#include <ctime>
#include <iostream>
#include <mutex>

#include "core/clock.h"
#include "core/gui_bridge.h"
#include "core/run_control.h"

struct JobScheduler::Job {
    std::string name;
    Body body;
    std::thread thread;
    std::mutex m;
    std::condition_variable cv;
    bool first_done = false;
    bool finished = false;

    void mark_first_done() {
        {
            std::lock_guard lock(m);
            first_done = true;
        }
        cv.notify_all();
    }

    void wait_first_done() {
        std::unique_lock lock(m);
        // Shutdown does not notify this condition variable; poll it in short steps.
        while (!first_done && !shutting_down()) cv.wait_for(lock, std::chrono::milliseconds(20));
    }
};

namespace {

// Runs one body; anything that escapes it goes to the console instead of ending the thread.
std::chrono::milliseconds run_once(const std::string& name, const JobScheduler::Body& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        print_console("*********************\n" + name + " failed: " + e.what());
    } catch (...) {
        print_console("*********************\n" + name + " failed");
    }
    // A failed run has returned no delay, so one second is used and the job's loop goes on.
    return std::chrono::milliseconds(1000);
}

}  // namespace

JobScheduler::~JobScheduler() {
    // The shutdown request has to come before the joins, or they would wait for loops that keep
    // running. A scheduler that was never started requests nothing.
    if (started_) {
        request_shutdown();
        for (auto& job : jobs_)
            if (job->thread.joinable()) job->thread.join();
    }
}

void JobScheduler::add(std::string name, Body body) {
    auto job = std::make_shared<Job>();
    job->name = std::move(name);
    job->body = std::move(body);
    jobs_.push_back(std::move(job));
}

void JobScheduler::start() {
    if (started_) return;
    started_ = true;
    std::shared_ptr<Job> previous;
    for (auto& job : jobs_) {
        // The thread shares ownership of its own job and the one before, so both live as long as
        // it may touch their flags.
        job->thread = std::thread([job, previous] {
            if (previous) previous->wait_first_done();
            if (!shutting_down()) {
                auto delay = run_once(job->name, job->body);
                job->mark_first_done();
                while (start_mode == 1 && interruptible_sleep(delay) && start_mode == 1)
                    delay = run_once(job->name, job->body);
            }
            job->mark_first_done();
            std::lock_guard lock(job->m);
            job->finished = true;
            job->cv.notify_all();
        });
        previous = job;
    }
}

// One deadline covers all jobs: with a limit of 5 s, three jobs get 5 s together, not 15. When
// this returns false it has joined no thread, and the destructor still has to.
bool JobScheduler::join_for(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (auto& job : jobs_) {
        std::unique_lock lock(job->m);
        if (!job->cv.wait_until(lock, deadline, [&] { return job->finished; })) return false;
    }
    for (auto& job : jobs_)
        if (job->thread.joinable()) job->thread.join();
    return true;
}

std::string local_time_text(const char* format, std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    // strftime returns 0 when the text and its terminator do not fit in the buffer, which gives an
    // empty string here.
    const size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::string local_time_hms() {
    return local_time_text("%H:%M:%S", wall_time());
}

void auto_restart(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        const std::string what = e.what();
        const std::string restart = "Restarting at " + local_time_hms() + "!";
        std::cout << "*********************\nError was=" << what << std::endl;
        print_console("*********************\n");
        print_console(what);
        print_console(restart);
        std::cout << restart << std::endl;
    } catch (...) {
        // Throws again as a std::exception so that the handler above makes the same three-item
        // report.
        auto_restart([] { throw std::runtime_error("unknown failure"); });
    }
}

namespace {
std::mutex g_bodies_mutex;
JobBodies g_bodies;
}  // namespace

void set_job_bodies(JobBodies bodies) {
    std::lock_guard lock(g_bodies_mutex);
    g_bodies = std::move(bodies);
}

JobBodies job_bodies() {
    std::lock_guard lock(g_bodies_mutex);
    return g_bodies;
}

std::chrono::milliseconds auto_restart_handler() {
    const auto scan = job_bodies().scan;
    if (scan) auto_restart(scan);
    // Also reached after a failed scan, because the guard catches the failure; run_once's one
    // second does not apply then.
    return kScanInterval;
}

void add_standard_jobs(JobScheduler& scheduler) {
    scheduler.add("Market refresh", [] {
        if (const auto body = job_bodies().market_refresh) body();
        return kMarketInterval;
    });
    scheduler.add("Scan", [] { return auto_restart_handler(); });
    scheduler.add("Pattern sweep", [] {
        const auto body = job_bodies().sweep;
        return body ? body() : std::chrono::milliseconds(1000);
    });
}
