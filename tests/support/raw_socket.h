#pragma once
// Plain TCP on 127.0.0.1 for tests that need what no HTTP library sends: a peer that
// never answers, and raw bytes on a fresh connection.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A socket that listens but never accepts: the system completes the handshake and a
// request then waits for an answer that never comes.
class SilentPeer {
public:
    SilentPeer();
    ~SilentPeer();
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    long long socket_ = -1;
    int port_ = 0;
};

// Sends raw bytes on a fresh connection to 127.0.0.1:port, closes the sending side,
// and returns what comes back before the peer closes or `timeout_s` pass.
std::string raw_exchange(int port, const std::string& bytes, int timeout_s = 5);

// A door on 127.0.0.1 in front of a loopback server that passes every connection through,
// except that the first request on a connection may be held: `hold_ms` is given the
// request's first line and answers how long. A held request reaches the server when its
// hold is over, and not at all when its client has hung up by then, like a request that
// still waits for a slow connection (a far host's handshake) and never leaves its client.
class HoldingDoor {
public:
    HoldingDoor(int server_port, std::function<int(const std::string& first_line)> hold_ms);
    ~HoldingDoor();
    HoldingDoor(const HoldingDoor&) = delete;
    HoldingDoor& operator=(const HoldingDoor&) = delete;
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int dropped() const { return dropped_; }  // held requests whose client hung up

private:
    void accept_loop();
    void serve(long long client);

    int server_port_;
    std::function<int(const std::string&)> hold_ms_;
    long long listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> dropped_{0};
    std::mutex m_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};
