#pragma once
// A loopback stand-in for the Lumora server's candle data feed (GET /api/get_data),
// plus the small server runner that the market fakes share.

#include <httplib.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// An httplib server on 127.0.0.1 at an ephemeral port, served from its own thread.
// Add routes through server() before start().
class LoopbackHttp {
public:
    LoopbackHttp() = default;
    ~LoopbackHttp();
    LoopbackHttp(const LoopbackHttp&) = delete;
    LoopbackHttp& operator=(const LoopbackHttp&) = delete;

    httplib::Server& server() { return server_; }
    void start();
    void stop();
    int port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // An address on 127.0.0.1 where nothing listens (a port bound, then released).
    static std::string refused_url();

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// One scripted answer of the fake feed.
struct FeedReply {
    int status = 200;
    std::string body;
    int delay_ms = 0;              // held back this long before it is sent
    std::string retry_after = {};  // a Retry-After header, when not empty
};

class FakeFeed {
public:
    FakeFeed();
    std::string base_url() const { return http_.base_url(); }

    // Answers to give before falling back to generated candles, first in first out.
    void push_reply(FeedReply reply);

    // Answers for the requests of one pair, first in first out, before the common ones:
    // requests of several pairs at once then get their own answers whatever their order.
    // Requests with the probe key only ever take the common answers.
    void push_reply_for(const std::string& pair, FeedReply reply);
    // Drops every answer pushed and not yet given (a run that ended early leaves some).
    void forget_replies();
    void set_probe_key(std::string key);

    // Every answer is held back a random time from min_ms to max_ms (a network's latency).
    void set_latency(int min_ms, int max_ms);

    // Raw query strings of the requests received so far, in order.
    std::vector<std::string> queries() const;
    size_t request_count() const;
    int most_at_once() const;  // the most requests that were being answered at one time
    void reset_most_at_once();

    // A feed answer of n candles, newest first. Candle i (0 = oldest) has open 100+i,
    // high 101+i, low 99+i, close 100.5+i, volume 10+i and date "d<i>". With
    // numbers_as_text the values are sent as JSON texts.
    static std::string candles_json(int n, bool numbers_as_text = false);

private:
    void handle(const httplib::Request& req, httplib::Response& res);

    mutable std::mutex m_;
    std::deque<FeedReply> script_;
    std::map<std::string, std::deque<FeedReply>> pair_scripts_;
    std::string probe_key_;
    int latency_min_ = 0, latency_max_ = 0;
    int in_flight_ = 0, most_at_once_ = 0;
    std::vector<std::string> queries_;
    LoopbackHttp http_;
};
