/*
 * Sends the bot's requests to the exchange and turns the answers into candles, balances and text.
 * Each request the client sends itself goes through call(), which waits for the rate limits, signs
 * where asked, sends, passes the answer to the limit bookkeeping and throws on a status other than
 * 2xx. The body then goes to a parser that needs no client, so read_candles() can also serve a
 * caller that sent candles_request() on its own connection. Candle bodies are first scanned in one
 * pass and read again by the general JSON parser if the scan gives up.
 */
#include "market/exchange_client.h"

#include <algorithm>

#include "core/clock.h"
#include "core/installation.h"
#include "market/flat_json.h"
#include "market/hmac_sha256.h"
#include "market/json_values.h"
#include "market/printed_form.h"
#include "market/rate_limits.h"

namespace {

// The time stamp of a signed request. The exchange refuses one outside its receive window
// of its own clock, so this is the system's time unless a test fixes it (the loopback fake
// exchange checks it against the same clock).
long long now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(wall_now().time_since_epoch()).count();
}

// dump() would keep the quotes of a string, so strings are taken bare: "0.50" gives 0.50, and the
// number 17 gives 17.
std::string row_text(const nlohmann::json& v) {
    return v.is_string() ? v.get<std::string>() : v.dump();
}

constexpr size_t kRowFields = 6;  // open time, open, high, low, close, volume

void append_row(CandleSeries& out, const nlohmann::json& row) {
    if (!row.is_array() || row.size() < kRowFields)
        throw std::runtime_error("Unexpected answer: a kline row is too short");
    // The open time has no sequence of doubles, so seqs[i] takes row position i + 1: seqs[3], the
    // closes, takes row[4].
    std::vector<double>* seqs[] = {&out.opens, &out.highs, &out.lows, &out.closes, &out.volumes};
    for (size_t i = 0; i < 5; ++i) seqs[i]->push_back(decimal_value(row[i + 1]));
    std::vector<std::string> texts;
    texts.reserve(kRowFields);
    for (size_t i = 0; i < kRowFields; ++i) texts.push_back(row_text(row[i]));
    out.exchange_rows.push_back(std::move(texts));
}

// On false, `out` may hold part of a row: one that breaks off after position 3 has already added
// an open, a high and a low. The caller must then throw `out` away.
bool scan_row(FlatJsonScanner& sc, CandleSeries& out) {
    std::vector<double>* seqs[] = {&out.opens, &out.highs, &out.lows, &out.closes, &out.volumes};
    std::vector<std::string> texts;
    texts.reserve(kRowFields);
    if (!sc.accept('[')) return false;
    size_t i = 0;
    if (!sc.accept(']')) {
        do {
            FlatJsonScanner::Scalar v;
            if (!sc.scalar(v)) return false;
            // Position 0 and those from 6 on must still be valid scalars, but are not turned into
            // doubles.
            if (i > 0 && i < kRowFields) {
                double d;
                if (!scalar_value(v, d)) return false;
                seqs[i - 1]->push_back(d);
            }
            if (i < kRowFields) texts.emplace_back(v.text);
            ++i;
        } while (sc.accept(','));
        if (!sc.accept(']')) return false;
    }
    // Also refuses an empty row, which skips the loop and leaves i at 0.
    if (i < kRowFields) return false;
    out.exchange_rows.push_back(std::move(texts));
    return true;
}

// The common answer read in one pass; false sends the caller to the general parser.
bool scan_exchange_candles(const std::string& body, CandleSeries& out) {
    FlatJsonScanner sc(body);
    if (!sc.accept('[')) return false;
    if (!sc.accept(']')) {
        do {
            if (!scan_row(sc, out)) return false;
        } while (sc.accept(','));
        if (!sc.accept(']')) return false;
    }
    return sc.at_end();
}

}  // namespace

// Error answers are JSON objects with code and msg; anything else (a proxy's HTML page)
// is reported by its status alone.
[[noreturn]] void throw_error_answer(const HttpResponse& r) {
    // A body nested too deep is no error answer either.
    const auto j = nesting_within(r.body) ? nlohmann::json::parse(r.body, nullptr, false) : nlohmann::json();
    // With exceptions off, a body that is not JSON parses to a discarded value. is_object()
    // refuses that, as it does the null used for deep nesting.
    if (j.is_object() && j.contains("code") && j.contains("msg") && j["code"].is_number_integer())
        throw ExchangeError(j["code"].get<long>(),
                            j["msg"].is_string() ? j["msg"].get<std::string>() : j["msg"].dump());
    throw std::runtime_error("The exchange answered with HTTP status " + std::to_string(r.status));
}

ExchangeError::ExchangeError(long c, const std::string& msg)
    : std::runtime_error("APIError(code=" + std::to_string(c) + "): " + msg), code(c) {}

std::string binance_signature(const std::string& secret, const std::string& payload) {
    return hmac_sha256_hex(secret, payload);
}

CandleSeries parse_exchange_candles(const std::string& body) {
    CandleSeries fast;
    // The scan fills a series of its own, so the rows it had read before giving up never mix with
    // those of the second reading.
    if (scan_exchange_candles(body, fast)) return fast;
    nlohmann::json answer = parse_json_answer(body);
    if (!answer.is_array()) throw std::runtime_error("Unexpected answer: not an array of kline rows");
    CandleSeries out;
    for (const auto& row : answer) append_row(out, row);
    return out;
}

std::optional<AssetBalance> parse_asset_balance(const std::string& body, const std::string& asset) {
    auto j = parse_json_answer(body);
    if (!j.is_object() || !j.contains("balances") || !j["balances"].is_array())
        throw std::runtime_error("Unexpected answer: no balances");
    for (const auto& b : j["balances"]) {
        // Entries of another form are passed over, not treated as errors; the first match is
        // returned.
        if (!b.is_object() || !b.contains("asset") || b["asset"] != asset) continue;
        return AssetBalance{asset, row_text(member(b, "free")), row_text(member(b, "locked"))};
    }
    return std::nullopt;
}

std::string parse_open_orders(const std::string& body) {
    check_answer_nesting(body);
    // Keeps the members in the order the exchange sent them; plain nlohmann::json would sort them
    // by name.
    nlohmann::ordered_json j;
    try {
        j = nlohmann::ordered_json::parse(body);
    } catch (const nlohmann::json::exception& e) {  // also a number too large for a double
        // The JSON library's exceptions do not derive from std::runtime_error, which callers are
        // promised, so they are translated here.
        throw std::runtime_error(std::string("Answer is not JSON: ") + e.what());
    }
    if (!j.is_array()) throw std::runtime_error("Unexpected answer: open orders are not a list");
    return printed_form(j);
}

// The remaining weights are 1 and 2, below both of these, so the two checks cover every request of
// the client.
static_assert(ExchangeClient::kAccountWeight <= kHeaviestRequestWeight &&
              ExchangeClient::kOpenOrdersWeight <= kHeaviestRequestWeight);

ExchangeClient::ExchangeClient(std::string api_key, std::string api_secret, std::string base_url)
    : key_(std::move(api_key)),
      secret_(std::move(api_secret)),
      base_(base_url.empty() ? installation()->binance_base_url : std::move(base_url)) {
    // Both secrets are registered before the first request, so that redact() can already mask them
    // in an error text of the ping.
    register_secret(key_);
    register_secret(secret_);
    // Must precede the ping, because call() consults the limits of this host before it sends.
    rate_limits().set_budget(host_of(base_), own_weight_budget());
    // A failure leaves the constructor as an exception, so a finished client has had one 2xx
    // answer.
    call("/api/v3/ping", {}, false, kPingWeight);
}

std::string ExchangeClient::call(const std::string& path, const HttpParams& params, bool is_signed, int weight) {
    const std::string host = host_of(base_);
    await_rate_limits(host, weight);  // before the time stamp, which a long wait would make stale
    std::string query = encode_params(params);
    std::string signature;
    HttpHeaders headers;
    if (is_signed) {
        // The signed text for one parameter is "symbol=ETHUSDT&timestamp=N"; without parameters it
        // starts at "timestamp=".
        query += (query.empty() ? "" : "&") + std::string("timestamp=") + std::to_string(now_ms());
        // The signature covers the encoded query exactly as it is sent, so nothing may change or
        // be added after this except the signature itself.
        signature = binance_signature(secret_, query);
        query += "&signature=" + signature;
        headers.emplace_back("X-MBX-APIKEY", key_);
    }
    HttpResponse r;
    try {
        r = http_.send(HttpRequest::get(base_ + path + (query.empty() ? "" : "?" + query), headers));
    } catch (const HttpError& e) {
        std::string text = e.what();
        // The signature differs per request and is not a registered secret, so it is masked here.
        // The check for empty matters: find("") matches everywhere, and the loop would not end.
        if (!signature.empty())
            for (size_t p; (p = text.find(signature)) != std::string::npos;) text.replace(p, signature.size(), "***");
        throw HttpError(text);
    }
    // Comes before the status check, so that the limits also learn from error answers, which throw
    // on the next line.
    say(rate_limits().on_answer(host, r, limit_now()));
    // Integer division: 200 to 299 give 2, while 304 gives 3 and throws.
    if (r.status / 100 != 2) throw_error_answer(r);
    // A member of a local is not moved by a plain return, so the move spares a copy of the body.
    return std::move(r.body);
}

long long ExchangeClient::server_time() {
    auto j = parse_json_answer(call("/api/v3/time", {}, false, kTimeWeight));
    if (!j.is_object() || !j.contains("serverTime") || !j["serverTime"].is_number_integer())
        throw std::runtime_error("Unexpected answer: no server time");
    return j["serverTime"].get<long long>();
}

std::optional<AssetBalance> ExchangeClient::asset_balance(const std::string& asset) {
    return parse_asset_balance(call("/api/v3/account", {}, true, kAccountWeight), asset);
}

CandleSeries ExchangeClient::candles(const std::string& symbol, const std::string& interval) {
    return parse_exchange_candles(
        call("/api/v3/klines", {{"symbol", symbol}, {"interval", interval}}, false, kCandlesWeight));
}

// Only builds the request: waiting for the rate limits and counting kCandlesWeight are left to the
// caller.
HttpRequest ExchangeClient::candles_request(const std::string& symbol, const std::string& interval) const {
    return HttpRequest::get(base_ + "/api/v3/klines?" + encode_params({{"symbol", symbol}, {"interval", interval}}));
}

CandleSeries ExchangeClient::read_candles(const HttpResponse& answer) {
    // This answer has not been through call(), so its status is checked here before the body is
    // read as candles.
    if (answer.status / 100 != 2) throw_error_answer(answer);
    return parse_exchange_candles(answer.body);
}

std::string ExchangeClient::open_orders_text(const std::string& symbol) {
    return parse_open_orders(call("/api/v3/openOrders", {{"symbol", symbol}}, true, kOpenOrdersWeight));
}
