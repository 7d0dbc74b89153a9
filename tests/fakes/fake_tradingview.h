#pragma once
// A loopback stand-in for TradingView's scanner (POST /<screener>/scan): answers
// {"totalCount":N,"data":[{"s":ticker,"d":[...]}]} with the row set for the ticker.

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_feed.h"

class FakeTradingView {
public:
    FakeTradingView();
    std::string base_url() const { return http_.base_url(); }

    // The row for `ticker` ("BINANCE:ETHUSDT"); a ticker without a row gets worked_row().
    void set_row(const std::string& ticker, nlohmann::json d);
    // Tickers listed here are unknown: the answer holds an empty data list.
    void set_unknown(const std::string& ticker);
    // A fixed answer for every request from now on (garbage, error statuses).
    void set_raw_reply(int status, std::string body);
    void clear_raw_reply();

    // Every answer is held back `ms` (a slow report step for the scan run).
    void set_latency(int ms) { latency_ms_ = ms; }

    struct Request {
        std::string path;
        std::string content_type;
        nlohmann::json body;
    };
    std::vector<Request> requests() const;

    // 91 values whose summary is {'RECOMMENDATION': 'BUY', 'BUY': 12, 'SELL': 4, 'NEUTRAL': 10}.
    static nlohmann::json worked_row();
    // worked_row() with Recommend.All set to `value` (the label follows it, counts stay).
    static nlohmann::json row_with_recommendation(double value);

private:
    void handle(const httplib::Request& req, httplib::Response& res);

    mutable std::mutex m_;
    std::map<std::string, nlohmann::json> rows_;
    std::vector<std::string> unknown_;
    std::optional<std::pair<int, std::string>> raw_;
    std::vector<Request> requests_;
    std::atomic<int> latency_ms_{0};
    LoopbackHttp http_;
};
