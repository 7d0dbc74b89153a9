/*
 * Records notification posts and passes GET requests on to an upstream server. The POST handler
 * counts a request, then either refuses it with the status set by the test or stores its raw body
 * beside the fields from decode_form(). The GET route leads to forward(), which copies the
 * upstream's status, body and most headers into the answer. The mutex guards the notes, the
 * counter and the status, while the upstream address is fixed at construction and read without it.
 */
#include "fakes/fake_relay.h"

#include <sstream>

namespace {

std::vector<std::pair<std::string, std::string>> decode_form(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> out;
    std::stringstream ss(body);
    std::string item;
    // Split before decoding, so an encoded separator stays inside its value: "text=a%26b+c" gives
    // the one field text with "a&b c". An item without '=' becomes a key with an empty value.
    while (std::getline(ss, item, '&')) {
        const auto eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        out.emplace_back(httplib::detail::decode_url(key, true), httplib::detail::decode_url(value, true));
    }
    return out;
}

}  // namespace

std::string FakeRelay::Notification::field(const std::string& name) const {
    // The first field of that name wins, and a missing field looks the same as an empty one.
    for (const auto& [k, v] : fields)
        if (k == name) return v;
    return {};
}

FakeRelay::FakeRelay(std::string upstream) : upstream_(std::move(upstream)) {
    http_.server().Post("/api/data/send_notification", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(m_);
        // Counted before the status is looked at, so refused requests are included.
        ++requests_;
        if (status_ != 200) {
            res.status = status_;
            res.set_content(R"({"error":"relay in trouble"})", "application/json");
            return;
        }
        notes_.push_back({req.body, decode_form(req.body)});
        res.set_content(R"({"status":"sent"})", "application/json");
    });
    auto pass_on = [this](const httplib::Request& req, httplib::Response& res) { forward(req, res); };
    http_.server().Get(".*", pass_on);
    http_.start();
}

std::vector<FakeRelay::Notification> FakeRelay::notifications() const {
    std::lock_guard lock(m_);
    return notes_;
}

void FakeRelay::set_status(int status) {
    std::lock_guard lock(m_);
    status_ = status;
}

int FakeRelay::requests() const {
    std::lock_guard lock(m_);
    return requests_;
}

std::vector<std::string> FakeRelay::texts() const {
    std::vector<std::string> out;
    // notifications() locks the mutex and returns a copy, so this method must not hold the lock
    // itself.
    for (const auto& n : notifications()) out.push_back(n.field("text"));
    return out;
}

void FakeRelay::forward(const httplib::Request& req, httplib::Response& res) {
    if (upstream_.empty()) {
        res.status = 404;
        return;
    }
    httplib::Client client(upstream_);
    client.set_url_encode(false);  // the target is already encoded as the caller sent it
    auto answer = client.Get(req.target.c_str());
    if (!answer) {
        // No answer at all from the upstream becomes 502, while an error status it did send is
        // passed on below.
        res.status = 502;
        return;
    }
    res.status = answer->status;
    // The feed's own headers (Retry-After, Date) pass through, as they would on the host
    // that serves both; the framing headers are the relay's.
    for (const auto& [name, value] : answer->headers)
        if (name != "Content-Length" && name != "Content-Type" && name != "Keep-Alive" && name != "Connection")
            res.set_header(name, value);
    res.set_content(answer->body, "application/json");
}
