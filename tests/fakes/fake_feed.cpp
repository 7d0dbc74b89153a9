/*
 * Runs an HTTP server on its own thread and, on top of it, a candle feed whose answers a test can
 * script. The feed adds its route and then starts the server; each request takes its answer under
 * m_, waits without the lock and then fills the response. Scripts, query log and in-flight counts
 * are shared between the test's thread and the server's workers, all under m_.
 */
#include "fakes/fake_feed.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>

// The thread must be joined before it is destroyed, or the program would terminate.
LoopbackHttp::~LoopbackHttp() {
    stop();
}

void LoopbackHttp::start() {
    // Every keep-alive connection holds a worker: room for a scan's connections and the rest.
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // Headers and body go out in separate writes; without this each answer can wait for
    // the peer's delayed acknowledgement.
    server_.set_tcp_nodelay(true);
    // Binding happens in the caller's thread, so the port is known when start() returns and a
    // failure is thrown to the caller.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("loopback server: bind failed");
    // The wait that follows keeps start() from returning before the server runs, so neither a
    // request nor stop() can come too early.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LoopbackHttp::stop() {
    // Not joinable means never started or already stopped, so a repeated call does nothing, as
    // when refused_url() stops its probe and the destructor follows.
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
}

std::string LoopbackHttp::refused_url() {
    LoopbackHttp probe;
    probe.start();
    std::string url = probe.base_url();
    probe.stop();
    return url;
}

FakeFeed::FakeFeed() {
    http_.server().Get("/api/get_data",
                       [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    http_.start();
}

void FakeFeed::push_reply(FeedReply reply) {
    std::lock_guard lock(m_);
    script_.push_back(std::move(reply));
}

void FakeFeed::push_reply_for(const std::string& pair, FeedReply reply) {
    std::lock_guard lock(m_);
    pair_scripts_[pair].push_back(std::move(reply));
}

void FakeFeed::forget_replies() {
    std::lock_guard lock(m_);
    script_.clear();
    pair_scripts_.clear();
}

void FakeFeed::set_probe_key(std::string key) {
    std::lock_guard lock(m_);
    probe_key_ = std::move(key);
}

void FakeFeed::set_latency(int min_ms, int max_ms) {
    std::lock_guard lock(m_);
    latency_min_ = min_ms;
    // The distribution in handle() needs min <= max, so a smaller max_ms is raised to min_ms.
    latency_max_ = std::max(min_ms, max_ms);
}

std::vector<std::string> FakeFeed::queries() const {
    std::lock_guard lock(m_);
    return queries_;
}

int FakeFeed::most_at_once() const {
    std::lock_guard lock(m_);
    return most_at_once_;
}

// Requests still being answered stay in in_flight_, so the next arrival sets the peak to the
// number then running, not to 1.
void FakeFeed::reset_most_at_once() {
    std::lock_guard lock(m_);
    most_at_once_ = 0;
}

size_t FakeFeed::request_count() const {
    std::lock_guard lock(m_);
    return queries_.size();
}

std::string FakeFeed::candles_json(int n, bool numbers_as_text) {
    std::string out = "[";
    char buf[256];
    const char* fmt = numbers_as_text
                          ? R"({"date":"d%d","open":"%g","high":"%g","low":"%g","close":"%g","sym vol":"%g"})"
                          : R"({"date":"d%d","open":%g,"high":%g,"low":%g,"close":%g,"sym vol":%g})";
    // Counts down to put the newest first, with a comma after each row but the last: n = 2 gives
    // d1, then d0. With n of 0 the result is "[]".
    for (int i = n - 1; i >= 0; --i) {
        std::snprintf(buf, sizeof buf, fmt, i, 100.0 + i, 101.0 + i, 99.0 + i, 100.5 + i, 10.0 + i);
        out += buf;
        if (i) out += ',';
    }
    return out + "]";
}

// Takes the pair's own script first, then the common one, then generated candles. An emptied pair
// script falls back to the common one.
void FakeFeed::handle(const httplib::Request& req, httplib::Response& res) {
    FeedReply reply;
    int latency = 0;
    {
        std::lock_guard lock(m_);
        auto q = req.target.find('?');
        queries_.push_back(q == std::string::npos ? "" : req.target.substr(q + 1));
        most_at_once_ = std::max(most_at_once_, ++in_flight_);
        if (latency_max_ > 0) {
            // The fixed seed makes the sequence of delays repeatable from run to run.
            static std::mt19937 random(7);
            latency = std::uniform_int_distribution<int>(latency_min_, latency_max_)(random);
        }
        const bool probe = !probe_key_.empty() && req.get_param_value("apikey") == probe_key_;
        // A probe request is given end() here, so it skips the pair scripts even when it names a
        // pair that has one.
        auto own = probe ? pair_scripts_.end() : pair_scripts_.find(req.get_param_value("pair_sym"));
        if (own != pair_scripts_.end() && !own->second.empty()) {
            reply = std::move(own->second.front());
            own->second.pop_front();
        } else if (!script_.empty()) {
            reply = std::move(script_.front());
            script_.pop_front();
        } else {
            // A missing or non-numeric count becomes 0 and gives an empty array.
            int n = req.has_param("numbers") ? std::atoi(req.get_param_value("numbers").c_str()) : 0;
            reply.body = candles_json(n);
        }
    }
    // Sleeps without m_, so other requests can arrive meanwhile and most_at_once_ can rise above
    // 1.
    if (latency + reply.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(latency + reply.delay_ms));
    res.status = reply.status;
    if (!reply.retry_after.empty()) res.set_header("Retry-After", reply.retry_after);
    res.set_content(reply.body, "application/json");
    std::lock_guard lock(m_);
    --in_flight_;
}
