#pragma once
// The one HTTP client of the program, a small wrapper over libcurl. One HttpClient
// keeps one connection cache, so the requests of one scan run reuse their connection.
// Every request has a time limit and a body-size cap, and is aborted when shutdown begins.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"

using HttpParams = std::vector<std::pair<std::string, std::string>>;  // kept in order
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    long status = 0;  // HTTP status code
    std::string body;
    HttpHeaders headers;  // of the final answer, names in lower case, in the order received

    // The value of the header `lower_case_name`, or "" when the answer has none.
    std::string header(const std::string& lower_case_name) const;

    // The header `lower_case_name` as a count (a whole number, 0 or more); nothing when
    // the answer has none or it is not a count.
    std::optional<long long> count_header(const std::string& lower_case_name) const;

    // Retry-After in whole seconds, in either of its forms: delay-seconds (a fraction is
    // rounded up, a number too large for 64 bits saturates) or an HTTP-date, counted from
    // the answer's own Date header when it has one, otherwise from `now` (a date in the
    // past gives 0). Nothing when the answer has none or it is neither form.
    std::optional<long long> retry_after(std::chrono::system_clock::time_point now) const;
    std::optional<long long> retry_after() const { return retry_after(wall_now()); }
};

// An HTTP-date in any of the three forms a recipient must accept (IMF-fixdate, the
// obsolete RFC 850 form, asctime), or nothing.
std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text);

// A Retry-After value as seconds from `now` (see HttpResponse::retry_after).
std::optional<long long> retry_after_seconds(std::string_view text, std::chrono::system_clock::time_point now);

// Transport failure (no connection, time limit, body over the cap, shutdown). The
// text is the transport's own description with every secret registered below removed.
struct HttpError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct HttpOptions {
    std::chrono::milliseconds timeout{15000};  // whole request
    size_t max_body = 64u << 20;               // bytes
    // When set, a request under way ends within a fraction of a second once it turns
    // true (HttpError "Request cancelled"), as it does at shutdown.
    const std::atomic<bool>* stop = nullptr;
};

// One request as it goes on the wire: the URL with its query, the headers, and the
// body of a POST (none for a GET).
struct HttpRequest {
    std::string url;
    HttpHeaders headers;
    bool post = false;
    std::string body;

    static HttpRequest get(std::string url, HttpHeaders headers = {}) {
        return HttpRequest{std::move(url), std::move(headers), false, {}};
    }
    static HttpRequest post_of(std::string url, HttpHeaders headers, std::string body) {
        return HttpRequest{std::move(url), std::move(headers), true, std::move(body)};
    }
};

class HttpClient {
public:
    explicit HttpClient(HttpOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // GET url?k=v&... with URL-encoded values. Any status is returned; only
    // transport failures throw HttpError.
    HttpResponse get(const std::string& url, const HttpParams& query = {}, const HttpHeaders& headers = {});

    // POST with an application/x-www-form-urlencoded body built from `form`, in order.
    HttpResponse post_form(const std::string& url, const HttpParams& form, const HttpHeaders& headers = {},
                           const HttpParams& query = {});

    // POST with a ready-made body of the given content type (a JSON query, say).
    HttpResponse post_body(const std::string& url, const std::string& body, const std::string& content_type,
                           const HttpHeaders& headers = {});

    // Sends a request made elsewhere (a signed exchange request, say).
    HttpResponse send(const HttpRequest& request);

    const HttpOptions& options() const { return options_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    HttpOptions options_;
};

// url?k=v&... (the query appended with '&' when the URL already has one).
std::string with_query(const std::string& url, const HttpParams& query);

// "scheme://host[:port]" of a URL, the name the rate limits and the console use.
std::string host_of(const std::string& url);

// Percent-encoding of one query value or form field (RFC 3986 unreserved kept).
std::string url_encode(const std::string& s);

// "k=v&k=v" with keys and values percent-encoded, in the given order (the exact
// text that goes on the wire, which is what a signed request signs).
std::string encode_params(const HttpParams& params);

// Secrets (API keys, tokens, signatures) that must never appear in an error text.
// redact() replaces every registered secret (and its URL-encoded form) by "***".
// Texts shorter than 4 characters are not registered: they would mangle ordinary text.
void register_secret(const std::string& secret);
std::string redact(std::string text);
