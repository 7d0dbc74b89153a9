/*
 * Answers the all-tickers request over loopback HTTP with replies chosen by the test, and builds
 * matching JSON bodies. A request goes through handle(), which logs its target, waits while the
 * fake is held, then takes the oldest scripted reply or a copy of the default. One mutex guards
 * the replies, the flags and the log, and the condition variable wakes the waiting requests. The
 * builders are static and touch none of that state: realistic() makes tickers, body() joins them
 * into a list, and record() writes one from record_fields().
 */
#include "fakes/fake_kucoin.h"

#include <algorithm>

namespace {

// The text is quoted but not escaped, so a value must hold no quotes or backslashes.
std::string json_text(const std::optional<std::string>& v) {
    return v ? "\"" + *v + "\"" : "null";
}

// Values of a record as (key, JSON text) in the layout's key order.
std::vector<std::pair<const char*, std::string>> record_fields(const KucoinTicker& t, TickerLayout layout) {
    const std::string change_rate = t.null_changes ? "null" : "\"-0.0014\"";
    const std::string change_price = t.null_changes ? "null" : "\"-0.0250\"";
    // The ticker's last price also serves as buy, sell and averagePrice, so a null last makes four
    // fields null.
    std::vector<std::pair<const char*, std::string>> f = {
        {"symbol", json_text(t.symbol)}, {"symbolName", json_text(t.symbol)}, {"buy", json_text(t.last)},
        {"bestBidSize", "\"12.5\""},     {"sell", json_text(t.last)},         {"bestAskSize", "\"3.0400\""},
        {"changeRate", change_rate},     {"changePrice", change_price},       {"high", json_text(t.high)},
        {"low", json_text(t.low)},       {"vol", "\"1836.03034612\""},        {"volValue", "\"179471.59211420\""},
        {"last", json_text(t.last)},     {"averagePrice", json_text(t.last)}, {"takerFeeRate", "\"0.001\""},
        {"makerFeeRate", "\"0.001\""},   {"takerCoefficient", "\"1\""},       {"makerCoefficient", "\"1\""},
    };
    // Just bestBidSize and bestAskSize start with "best", so 18 keys become 16 and the rest keep
    // their order.
    if (layout == TickerLayout::classic)
        std::erase_if(f, [](const auto& kv) { return std::string_view(kv.first).starts_with("best"); });
    return f;
}

}  // namespace

FakeKucoin::FakeKucoin() {
    // Until a test sets something else, the answer is status 200 with an empty ticker list.
    default_.body = body({});
    // Idle connections close soon, so the fake ends quickly behind a client that keeps one open.
    http_.server().set_keep_alive_timeout(1);
    http_.server().Get("/api/v1/market/allTickers",
                       [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    http_.start();
}

FakeKucoin::~FakeKucoin() {
    {
        std::lock_guard lock(m_);
        // Set under the lock, so a request between testing the condition and going to sleep cannot
        // miss the wake-up.
        ending_ = true;
    }
    cv_.notify_all();
    // Stopped only after the wake-up, because a request parked by hold() would still occupy a
    // server thread.
    http_.stop();
}

void FakeKucoin::set_default_reply(KucoinReply reply) {
    std::lock_guard lock(m_);
    // A parked request picks its reply after it wakes, so a default set while held applies to it
    // too.
    default_ = std::move(reply);
}

void FakeKucoin::push_reply(KucoinReply reply) {
    std::lock_guard lock(m_);
    script_.push_back(std::move(reply));
}

void FakeKucoin::hold() {
    std::lock_guard lock(m_);
    held_ = true;
}

void FakeKucoin::release() {
    {
        std::lock_guard lock(m_);
        held_ = false;
    }
    cv_.notify_all();
}

size_t FakeKucoin::request_count() const {
    std::lock_guard lock(m_);
    // Parked requests count as well, since a target is logged before the wait.
    return targets_.size();
}

std::vector<std::string> FakeKucoin::targets() const {
    std::lock_guard lock(m_);
    return targets_;
}

std::string FakeKucoin::record(const KucoinTicker& t, TickerLayout layout) {
    std::string out = "{";
    for (const auto& [key, value] : record_fields(t, layout)) {
        if (out.size() > 1) out += ',';
        out += "\"" + std::string(key) + "\":" + value;
    }
    return out + "}";
}

std::string FakeKucoin::body(const std::vector<KucoinTicker>& tickers, TickerLayout layout) {
    std::string out = R"({"code":"200000","data":{"time":1729172425164,"ticker":[)";
    for (size_t i = 0; i < tickers.size(); ++i) out += (i ? "," : "") + record(tickers[i], layout);
    return out + "]}}";
}

KucoinTicker FakeKucoin::ticker_for(const std::string& symbol, int index) {
    const std::string base = std::to_string(index + 1);
    // Index 4 gives last 5.5000, low 5.1200 and high 5.9800.
    return {symbol, base + ".5000", base + ".1200", base + ".9800"};
}

std::vector<KucoinTicker> FakeKucoin::realistic(const std::vector<std::string>& pairs, int total) {
    std::vector<KucoinTicker> out;
    std::vector<std::string> seen;
    for (size_t i = 0; i < pairs.size(); ++i) {
        // A skipped duplicate still uses up its index: in {A, B, A, C}, C is built with index 3
        // and so has last 4.5000, in step with its place in `pairs`.
        if (std::find(seen.begin(), seen.end(), pairs[i]) != seen.end()) continue;
        seen.push_back(pairs[i]);
        // The decoy's values differ from the pair's, so picking it up shows in the table.
        KucoinTicker decoy = ticker_for("W" + pairs[i], 5000 + static_cast<int>(i));
        decoy.null_changes = i % 10 == 0;
        out.push_back(decoy);
        out.push_back(ticker_for(pairs[i], static_cast<int>(i)));
    }
    // Three distinct pairs give six records, and 994 fillers bring the list to 1000. If the pairs
    // alone exceed `total`, nothing is cut.
    for (int k = 0; static_cast<int>(out.size()) < total; ++k) {
        const std::string symbol = "FILL" + std::to_string(k) + "-BTC";
        // Fillers 0, 50, 100 and so on have a last price but null low and high.
        KucoinTicker filler = k % 50 ? ticker_for(symbol, 9000 + k) : KucoinTicker{symbol, "0.1", {}, {}};
        filler.null_changes = k % 7 == 0;
        out.push_back(filler);
    }
    return out;
}

void FakeKucoin::handle(const httplib::Request& req, httplib::Response& res) {
    KucoinReply reply;
    {
        std::unique_lock lock(m_);
        targets_.push_back(req.target);
        cv_.wait(lock, [this] { return !held_ || ending_; });
        if (!script_.empty()) {
            reply = std::move(script_.front());
            script_.pop_front();
        } else {
            reply = default_;
        }
    }
    res.status = reply.status;
    // A charset parameter keeps httplib from compressing the answer: its brotli coder
    // takes seconds over a list of a thousand records.
    res.set_content(reply.body, "application/json; charset=utf-8");
}
