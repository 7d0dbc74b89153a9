#pragma once
// One libcurl easy handle and what its transfer collects. HttpClient drives one at a
// time; the scan's candle fetcher drives several at once through one multi handle.

#include <curl/curl.h>

#include "market/http_client.h"

class HttpTransfer {
public:
    HttpTransfer();
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    // Sets every option of `request`; what the previous request set is forgotten, the
    // connection cache is kept.
    void prepare(const HttpRequest& request, const HttpOptions& options);

    CURL* easy() const { return easy_; }

    // The answer of a transfer that ended with `rc`. Throws HttpError with the
    // transport's description (secrets removed) when it failed.
    HttpResponse finish(CURLcode rc);

private:
    static size_t on_data(char* data, size_t size, size_t count, void* user);
    static size_t on_header(char* data, size_t size, size_t count, void* user);
    static int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    std::string describe(CURLcode rc) const;

    CURL* easy_ = nullptr;
    curl_slist* header_list_ = nullptr;
    std::string request_body_;  // libcurl reads the POST body from here while it sends
    std::string body_;
    HttpHeaders headers_;
    size_t max_body_ = 0;
    bool over_cap_ = false;
    char error_[CURL_ERROR_SIZE] = {};
};

// curl_global_init, once per process.
void curl_global_setup();
