/*
 * Answers scan requests with one data row for each ticker asked for. handle() waits out the
 * latency, parses and logs the request, then sends the fixed raw reply if one is set. Otherwise it
 * builds the list from the rows set by the test, with worked_row() for a ticker that has none. The
 * mutex guards the rows, the unknown tickers, the raw reply and the log, while the latency is
 * atomic and read outside it.
 */
#include "fakes/fake_tradingview.h"

#include <chrono>
#include <thread>

#include <algorithm>

using nlohmann::json;

FakeTradingView::FakeTradingView() {
    http_.server().Post(R"(/(\w+)/scan)",
                        [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    http_.start();
}

void FakeTradingView::set_row(const std::string& ticker, json d) {
    std::lock_guard lock(m_);
    rows_[ticker] = std::move(d);
}

void FakeTradingView::set_unknown(const std::string& ticker) {
    std::lock_guard lock(m_);
    // This outranks set_row(): a ticker listed here is left out even if it has a row.
    unknown_.push_back(ticker);
}

void FakeTradingView::clear_raw_reply() {
    std::lock_guard lock(m_);
    raw_.reset();
}

void FakeTradingView::set_raw_reply(int status, std::string body) {
    std::lock_guard lock(m_);
    raw_ = {status, std::move(body)};
}

std::vector<FakeTradingView::Request> FakeTradingView::requests() const {
    std::lock_guard lock(m_);
    return requests_;
}

json FakeTradingView::worked_row() {
    json d = {0,
              0.26666667,
              0.53333333,
              60.28037412,
              58.58364778,
              73.80404453,
              79.64297643,
              78.88160227,
              85.97647064,
              46.58442886,
              34.57058796,
              35.78754863,
              23.16948389,
              13.82449817,
              24.15991909,
              13.87125505,
              6675.72158824,
              7283.92420588,
              1532.6,
              108.29,
              2444.73734978,
              2606.00138275,
              0,
              18.53740187,
              0,
              -26.05634845,
              0,
              295.52055898,
              0,
              55.68311917,
              45326.97,
              45600.06414333,
              45995.592,
              45223.22433151,
              45952.635,
              43451.52018338,
              43609.214,
              41908.5944052,
              40880.391,
              40352.10222373,
              37819.3566,
              40356.09177879,
              38009.7808,
              39466.50411569,
              45551.36135,
              0,
              40772.57,
              1,
              43471.81729377,
              -1,
              45470.37107407};
    while (d.size() < 91) d.push_back(nullptr);
    // Set after the padding, because the literal above ends at index 50 and the loop adds nulls up
    // to index 90. Assigning earlier would leave the list longer than the loop expects to find it.
    d[86] = 7524.31223529;  // AO[2]
    return d;
}

json FakeTradingView::row_with_recommendation(double value) {
    json d = worked_row();
    // Index 1 is the recommendation value. worked_row() builds a new list on each call, so
    // changing it here affects no other row.
    d[1] = value;
    return d;
}

void FakeTradingView::handle(const httplib::Request& req, httplib::Response& res) {
    // The sleep comes before the lock, so slow answers can overlap and the test can still change
    // settings meanwhile.
    if (const int ms = latency_ms_) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    // With exceptions off, a body that is not JSON becomes a discarded value. It is still logged,
    // and without a raw reply it leads to an empty list.
    const json body = json::parse(req.body, nullptr, false);
    std::lock_guard lock(m_);
    requests_.push_back({req.path, req.get_header_value("Content-Type"), body});
    if (raw_) {
        res.status = raw_->first;
        res.set_content(raw_->second, "application/json");
        return;
    }
    json data = json::array();
    if (body.is_object() && body["symbols"]["tickers"].is_array()) {
        for (const auto& t : body["symbols"]["tickers"]) {
            const std::string ticker = t.get<std::string>();
            // Only the unknown ticker is dropped, so the others in the same request still get rows
            // and totalCount counts just those.
            if (std::find(unknown_.begin(), unknown_.end(), ticker) != unknown_.end()) continue;
            const auto it = rows_.find(ticker);
            data.push_back({{"s", ticker}, {"d", it == rows_.end() ? worked_row() : it->second}});
        }
    }
    res.set_content(nlohmann::ordered_json{{"totalCount", data.size()}, {"data", data}}.dump(), "application/json");
}
