#pragma once
// A loopback stand-in for KuCoin's public all-tickers list
// (GET /api/v1/market/allTickers), and builders of realistic answer bodies.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_feed.h"

// One ticker record. An empty optional is sent as JSON null.
struct KucoinTicker {
    std::string symbol;
    std::optional<std::string> last, low, high;
    bool null_changes = false;  // changeRate and changePrice null, as for a pair just listed
};

// Key order of a record: today's 18 keys, or the classic 16 keys (no bid and ask sizes).
enum class TickerLayout { current, classic };

struct KucoinReply {
    int status = 200;
    std::string body;
};

class FakeKucoin {
public:
    FakeKucoin();
    ~FakeKucoin();
    std::string base_url() const { return http_.base_url(); }

    // The answer given when no scripted reply is waiting.
    void set_default_reply(KucoinReply reply);
    // Answers to give first, first in first out.
    void push_reply(KucoinReply reply);
    // While held, requests wait in the server until release() (or the fake ends).
    void hold();
    void release();

    size_t request_count() const;
    // Raw targets (path and query) of the requests received so far.
    std::vector<std::string> targets() const;

    static std::string record(const KucoinTicker& t, TickerLayout layout = TickerLayout::current);
    // {"code":"200000","data":{"time":...,"ticker":[...]}} with compact records.
    static std::string body(const std::vector<KucoinTicker>& tickers, TickerLayout layout = TickerLayout::current);

    // The values a realistic list gives the pair at `index` of `pairs`: distinct per
    // pair and per field, with trailing zeros.
    static KucoinTicker ticker_for(const std::string& symbol, int index);
    // About `total` records: every pair of `pairs` (first occurrence only), each
    // preceded by a longer decoy whose name ends with the pair ("WBTC-USDT" before
    // "BTC-USDT"), filler pairs, and a few records with null values.
    static std::vector<KucoinTicker> realistic(const std::vector<std::string>& pairs, int total = 1000);

private:
    void handle(const httplib::Request& req, httplib::Response& res);

    mutable std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false;
    bool ending_ = false;
    KucoinReply default_;
    std::deque<KucoinReply> script_;
    std::vector<std::string> targets_;
    LoopbackHttp http_;
};
