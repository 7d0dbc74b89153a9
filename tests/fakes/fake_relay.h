#pragma once
// A loopback stand-in for the Lumora server's notification relay
// (POST /api/data/send_notification). Every other request is passed on to an
// upstream server, so the relay and the candle data feed can share one base URL
// as they do on the real server.

#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_feed.h"

class FakeRelay {
public:
    // `upstream`: base URL that receives every request other than the relay's.
    explicit FakeRelay(std::string upstream = "");
    std::string base_url() const { return http_.base_url(); }

    struct Notification {
        std::string raw_body;                                     // the form body as sent
        std::vector<std::pair<std::string, std::string>> fields;  // decoded, in order
        std::string field(const std::string& name) const;
    };
    std::vector<Notification> notifications() const;
    std::vector<std::string> texts() const;  // the `text` field of each

    // Stops answering: later requests find no server (relay unreachable).
    void stop() { http_.stop(); }
    // From now on answers `status`: 200 takes the notification, anything else records
    // nothing (a relay in trouble).
    void set_status(int status);
    int requests() const;  // notification requests that arrived, taken or not

private:
    void forward(const httplib::Request& req, httplib::Response& res);

    std::string upstream_;
    mutable std::mutex m_;
    std::vector<Notification> notes_;
    int status_ = 200;
    int requests_ = 0;
    LoopbackHttp http_;
};
