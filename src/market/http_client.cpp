#include "market/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "core/run_control.h"

namespace {

// How long one wait for socket activity may last before the shutdown flag is looked at again.
constexpr int kPollSliceMs = 50;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::mutex g_secrets_mutex;
std::vector<std::string> g_secrets;  // longest first, so a secret inside another is covered whole

void replace_all(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty()) return;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size()))
        text.replace(pos, what.size(), with);
}

std::string with_query(const std::string& url, const HttpParams& query) {
    if (query.empty()) return url;
    std::string out = url;
    out += url.find('?') == std::string::npos ? '?' : '&';
    out += encode_params(query);
    return out;
}

}  // namespace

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

struct HttpClient::Impl {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;  // owns the connection cache that the requests share
    std::string body;
    size_t max_body = 0;
    bool over_cap = false;
    char error[CURL_ERROR_SIZE] = {};

    Impl() {
        global_init();
        easy = curl_easy_init();
        multi = curl_multi_init();
        if (!easy || !multi) throw HttpError("Cannot create an HTTP handle");
    }
    ~Impl() {
        curl_easy_cleanup(easy);
        curl_multi_cleanup(multi);
    }

    static size_t on_data(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        size_t n = size * count;
        if (self->body.size() + n > self->max_body) {
            self->over_cap = true;
            return 0;  // makes libcurl stop with a write error
        }
        self->body.append(data, n);
        return n;
    }

    static int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return shutting_down() ? 1 : 0; }

    void prepare(const std::string& url, const HttpHeaders& headers, curl_slist** list, const HttpOptions& opt) {
        curl_easy_reset(easy);  // keeps the connection cache, forgets the previous request's options
        body.clear();
        over_cap = false;
        error[0] = 0;
        max_body = opt.max_body;
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(opt.timeout.count()));
        // No Accept-Encoding: the answers are small, and a compressing peer would spend
        // more time packing a candle list than the transfer saves on a fast line.
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(opt.max_body));
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::on_data);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::on_progress);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
        for (const auto& [name, value] : headers) *list = curl_slist_append(*list, (name + ": " + value).c_str());
        // An empty Expect header keeps libcurl from waiting for "100 Continue" on larger forms.
        *list = curl_slist_append(*list, "Expect:");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, *list);
    }

    // Drives the transfer in short slices so that shutdown stops it within one slice,
    // even while the peer sends nothing.
    CURLcode run() {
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
            if (shutting_down()) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            curl_multi_poll(multi, nullptr, 0, kPollSliceMs, nullptr);
        }
        curl_multi_remove_handle(multi, easy);
        return result;
    }

    std::string describe(CURLcode rc) const {
        if (over_cap || rc == CURLE_FILESIZE_EXCEEDED)
            return "Response body exceeds " + std::to_string(max_body) + " bytes";
        if (rc == CURLE_ABORTED_BY_CALLBACK && shutting_down()) return "Request aborted: shutting down";
        std::string text = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
        return redact(text);
    }

    HttpResponse perform(const HttpOptions& opt, const std::string& url, const HttpHeaders& headers,
                         const std::string* form) {
        curl_slist* list = nullptr;
        prepare(url, headers, &list, opt);
        if (form) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form->size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, form->c_str());
        }
        CURLcode rc = run();
        curl_slist_free_all(list);
        if (rc != CURLE_OK) throw HttpError(describe(rc));
        HttpResponse response;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
        response.body = std::move(body);
        body = std::string();
        return response;
    }
};

HttpClient::HttpClient(HttpOptions options) : impl_(std::make_unique<Impl>()), options_(options) {}

HttpClient::~HttpClient() = default;

HttpResponse HttpClient::get(const std::string& url, const HttpParams& query, const HttpHeaders& headers) {
    return impl_->perform(options_, with_query(url, query), headers, nullptr);
}

HttpResponse HttpClient::post_body(const std::string& url, const std::string& body, const std::string& content_type,
                                   const HttpHeaders& headers) {
    HttpHeaders all = headers;
    all.emplace_back("Content-Type", content_type);
    return impl_->perform(options_, url, all, &body);
}

HttpResponse HttpClient::post_form(const std::string& url, const HttpParams& form, const HttpHeaders& headers,
                                   const HttpParams& query) {
    // libcurl labels a POSTFIELDS body application/x-www-form-urlencoded by itself.
    std::string encoded = encode_params(form);
    return impl_->perform(options_, with_query(url, query), headers, &encoded);
}
