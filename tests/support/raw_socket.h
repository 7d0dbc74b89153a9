#pragma once
// Plain TCP on 127.0.0.1 for tests that need what no HTTP library sends: a peer that
// never answers, and raw bytes on a fresh connection.

#include <string>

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
