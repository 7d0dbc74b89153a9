#include "market/http_client.h"

#include "market/http_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <mutex>
#include <string_view>

#include "core/run_control.h"

namespace {

// How long one wait for socket activity may last before the shutdown flag is looked at again.
constexpr int kPollSliceMs = 50;

// Header lines kept per answer; a peer that sends endless headers gets no more memory.
constexpr size_t kMaxHeaders = 100;

std::mutex g_secrets_mutex;
std::vector<std::string> g_secrets;  // longest first, so a secret inside another is covered whole

void replace_all(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty()) return;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size()))
        text.replace(pos, what.size(), with);
}

}  // namespace

void curl_global_setup() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string with_query(const std::string& url, const HttpParams& query) {
    if (query.empty()) return url;
    std::string out = url;
    out += url.find('?') == std::string::npos ? '?' : '&';
    out += encode_params(query);
    return out;
}

std::string host_of(const std::string& url) {
    const size_t scheme = url.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t end = std::min(url.find_first_of("/?#", start), url.size());
    // Credentials written into an address never reach a console line.
    const size_t at = url.rfind('@', end);
    const size_t host = at != std::string::npos && at >= start ? at + 1 : start;
    return url.substr(0, start) + url.substr(host, end - host);
}

std::string url_encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string encode_params(const HttpParams& params) {
    std::string out;
    for (const auto& [k, v] : params) {
        if (!out.empty()) out += '&';
        out += url_encode(k) + '=' + url_encode(v);
    }
    return out;
}

// Secrets shorter than this would mangle ordinary words and numbers of an error text
// and protect nothing.
constexpr size_t kMinSecretLength = 4;

void register_secret(const std::string& secret) {
    if (secret.size() < kMinSecretLength) return;
    std::lock_guard lock(g_secrets_mutex);
    if (std::find(g_secrets.begin(), g_secrets.end(), secret) != g_secrets.end()) return;
    g_secrets.push_back(secret);
    std::stable_sort(g_secrets.begin(), g_secrets.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string redact(std::string text) {
    std::lock_guard lock(g_secrets_mutex);
    for (const auto& secret : g_secrets) {
        replace_all(text, secret, "***");
        replace_all(text, url_encode(secret), "***");
    }
    return text;
}

HttpTransfer::HttpTransfer() {
    curl_global_setup();
    easy_ = curl_easy_init();
    if (!easy_) throw HttpError("Cannot create an HTTP handle");
}

HttpTransfer::~HttpTransfer() {
    curl_easy_cleanup(easy_);
    curl_slist_free_all(header_list_);
}

size_t HttpTransfer::on_data(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<HttpTransfer*>(user);
    size_t n = size * count;
    if (self->body_.size() + n > self->max_body_) {
        self->over_cap_ = true;
        return 0;  // makes libcurl stop with a write error
    }
    self->body_.append(data, n);
    return n;
}

// Header lines of every answer of the transfer arrive here; a status line starts a new
// answer (after "100 Continue", say), so only the final answer's headers remain.
size_t HttpTransfer::on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<HttpTransfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        self->headers_.clear();
        return n;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || self->headers_.size() >= kMaxHeaders) return n;
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    self->headers_.emplace_back(std::move(name), std::string(value));
    return n;
}

int HttpTransfer::on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return shutting_down() ? 1 : 0;
}

void HttpTransfer::prepare(const HttpRequest& request, const HttpOptions& opt) {
    curl_easy_reset(easy_);  // keeps the connection cache, forgets the previous request's options
    curl_slist_free_all(header_list_);
    header_list_ = nullptr;
    body_.clear();
    headers_.clear();
    over_cap_ = false;
    error_[0] = 0;
    max_body_ = opt.max_body;
    curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    // Schannel fails every request when a certificate's revocation server cannot be
    // reached (common behind company proxies); a revoked certificate still fails.
    curl_easy_setopt(easy_, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(opt.timeout.count()));
    // No Accept-Encoding: the answers are small, and a compressing peer would spend
    // more time packing a candle list than the transfer saves on a fast line.
    curl_easy_setopt(easy_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(opt.max_body));
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &HttpTransfer::on_data);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &HttpTransfer::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &HttpTransfer::on_progress);
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_);
    // Several transfers to one host share one HTTP/2 connection where the server offers it
    // (TLS tells at the handshake). Over plain HTTP that would be known only from the first
    // answer, and waiting for it would hold every other transfer back.
    if (request.url.starts_with("https://")) curl_easy_setopt(easy_, CURLOPT_PIPEWAIT, 1L);
    for (const auto& [name, value] : request.headers)
        header_list_ = curl_slist_append(header_list_, (name + ": " + value).c_str());
    // An empty Expect header keeps libcurl from waiting for "100 Continue" on larger forms.
    header_list_ = curl_slist_append(header_list_, "Expect:");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
    if (request.post) {
        request_body_ = request.body;
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_body_.size()));
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request_body_.c_str());
    }
}

std::string HttpTransfer::describe(CURLcode rc) const {
    if (over_cap_ || rc == CURLE_FILESIZE_EXCEEDED)
        return "Response body exceeds " + std::to_string(max_body_) + " bytes";
    if (rc == CURLE_ABORTED_BY_CALLBACK && shutting_down()) return "Request aborted: shutting down";
    std::string text = error_[0] ? std::string(error_) : std::string(curl_easy_strerror(rc));
    return redact(text);
}

HttpResponse HttpTransfer::finish(CURLcode rc) {
    if (rc != CURLE_OK) throw HttpError(describe(rc));
    HttpResponse response;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(body_);
    response.headers = std::move(headers_);
    body_ = std::string();
    headers_ = {};
    return response;
}

struct HttpClient::Impl {
    HttpTransfer transfer;
    CURLM* multi = nullptr;  // owns the connection cache that the requests share

    Impl() : multi(curl_multi_init()) {
        if (!multi) throw HttpError("Cannot create an HTTP handle");
    }
    ~Impl() { curl_multi_cleanup(multi); }

    // Drives the transfer in short slices so that shutdown stops it within one slice,
    // even while the peer sends nothing.
    CURLcode run(const std::atomic<bool>* stop) {
        CURL* easy = transfer.easy();
        curl_multi_add_handle(multi, easy);
        CURLcode result = CURLE_OK;
        bool done = false;
        while (!done) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                    result = msg->data.result;
                    done = true;
                }
            }
            if (done) break;
            if (shutting_down() || (stop && *stop)) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            curl_multi_poll(multi, nullptr, 0, kPollSliceMs, nullptr);
        }
        curl_multi_remove_handle(multi, easy);
        return result;
    }

    HttpResponse perform(const HttpOptions& opt, const HttpRequest& request) {
        transfer.prepare(request, opt);
        const CURLcode rc = run(opt.stop);
        if (rc == CURLE_ABORTED_BY_CALLBACK && !shutting_down() && opt.stop && *opt.stop)
            throw HttpError("Request cancelled");
        return transfer.finish(rc);
    }
};

HttpClient::HttpClient(HttpOptions options) : impl_(std::make_unique<Impl>()), options_(options) {}

HttpClient::~HttpClient() = default;

HttpResponse HttpClient::send(const HttpRequest& request) {
    return impl_->perform(options_, request);
}

HttpResponse HttpClient::get(const std::string& url, const HttpParams& query, const HttpHeaders& headers) {
    return send(HttpRequest::get(with_query(url, query), headers));
}

HttpResponse HttpClient::post_body(const std::string& url, const std::string& body, const std::string& content_type,
                                   const HttpHeaders& headers) {
    HttpRequest request = HttpRequest::post_of(url, headers, body);
    request.headers.emplace_back("Content-Type", content_type);
    return send(request);
}

HttpResponse HttpClient::post_form(const std::string& url, const HttpParams& form, const HttpHeaders& headers,
                                   const HttpParams& query) {
    // libcurl labels a POSTFIELDS body application/x-www-form-urlencoded by itself.
    return send(HttpRequest::post_of(with_query(url, query), headers, encode_params(form)));
}

std::string HttpResponse::header(const std::string& lower_case_name) const {
    for (const auto& [name, value] : headers)
        if (name == lower_case_name) return value;
    return {};
}

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

int number(std::string_view s) {
    int n = 0;
    std::from_chars(s.data(), s.data() + s.size(), n);
    return n;
}

// delay-seconds, read leniently: a leading '+', a fraction (rounded up to the next whole
// second) and a number beyond 64 bits (the largest one) are taken rather than ignored.
std::optional<long long> delay_seconds(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    const size_t dot = s.find('.');
    const std::string_view whole = s.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    if (!(all_digits(whole) || (whole.empty() && all_digits(fraction)))) return std::nullopt;
    if (dot != std::string_view::npos && !fraction.empty() && !all_digits(fraction)) return std::nullopt;
    long long n = 0;
    for (const char c : whole) {
        if (n > (LLONG_MAX - (c - '0')) / 10) return LLONG_MAX;
        n = n * 10 + (c - '0');
    }
    const bool rest = fraction.find_first_not_of('0') != std::string_view::npos;
    return rest && n < LLONG_MAX ? n + 1 : n;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text) {
    // Split at blanks, commas and the dashes of the RFC 850 form.
    std::vector<std::string_view> t;
    for (size_t i = 0; i < text.size();) {
        const size_t end = text.find_first_of(" ,-", i);
        const size_t stop = end == std::string_view::npos ? text.size() : end;
        if (stop > i) t.push_back(text.substr(i, stop - i));
        i = stop + 1;
    }
    std::string_view day, mon, year, hms;
    if (t.size() == 6 && t[5] == "GMT") {  // IMF-fixdate and RFC 850: weekday, day, month, year, time
        day = t[1], mon = t[2], year = t[3], hms = t[4];
    } else if (t.size() == 5) {  // asctime: weekday, month, day, time, year
        mon = t[1], day = t[2], hms = t[3], year = t[4];
    } else {
        return std::nullopt;
    }
    static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto m = std::find(std::begin(kMonths), std::end(kMonths), mon);
    const bool clock_ok = hms.size() == 8 && hms[2] == ':' && hms[5] == ':' && all_digits(hms.substr(0, 2)) &&
                          all_digits(hms.substr(3, 2)) && all_digits(hms.substr(6, 2));
    if (m == std::end(kMonths) || !all_digits(day) || day.size() > 2 || !all_digits(year) ||
        (year.size() != 2 && year.size() != 4) || !clock_ok ||
        !std::all_of(t[0].begin(), t[0].end(), [](unsigned char c) { return std::isalpha(c); }))
        return std::nullopt;
    int y = number(year);
    if (year.size() == 2) y += y < 70 ? 2000 : 1900;  // RFC 850's two-digit years
    const std::chrono::year_month_day date{std::chrono::year(y),
                                           std::chrono::month(static_cast<unsigned>(m - std::begin(kMonths) + 1)),
                                           std::chrono::day(static_cast<unsigned>(number(day)))};
    const int hh = number(hms.substr(0, 2)), mm = number(hms.substr(3, 2)), ss = number(hms.substr(6, 2));
    if (!date.ok() || hh > 23 || mm > 59 || ss > 60) return std::nullopt;
    return std::chrono::sys_days(date) + std::chrono::hours(hh) + std::chrono::minutes(mm) + std::chrono::seconds(ss);
}

std::optional<long long> retry_after_seconds(std::string_view text, std::chrono::system_clock::time_point now) {
    text = trimmed(text);
    if (text.empty()) return std::nullopt;
    if (std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '+' || text.front() == '.')
        return delay_seconds(text);
    const auto date = parse_http_date(text);
    if (!date) return std::nullopt;
    if (*date <= now) return 0;
    return std::chrono::ceil<std::chrono::seconds>(*date - now).count();
}

std::optional<long long> HttpResponse::retry_after(std::chrono::system_clock::time_point now) const {
    const std::string text = header("retry-after");
    if (text.empty()) return std::nullopt;
    // A date is the server's: measured against the server's clock where the answer gives it.
    if (const auto sent = parse_http_date(header("date"))) now = *sent;
    return retry_after_seconds(text, now);
}

std::optional<long long> HttpResponse::count_header(const std::string& lower_case_name) const {
    const std::string text = header(lower_case_name);
    long long n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n < 0) return std::nullopt;
    return n;
}
