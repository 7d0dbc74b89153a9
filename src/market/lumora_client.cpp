/*
 * Builds the candle request, sends it through send_within_limits and turns the newest-first answer
 * into series that run oldest first. parse_feed_candles first tries a one-pass scan of the usual
 * flat shape, then the general JSON parser when the scan declines. The scan can therefore refuse
 * whatever it does not handle without losing an answer, and the general path decides what is an
 * error and words it.
 */
#include "market/lumora_client.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include "core/installation.h"
#include "market/flat_json.h"
#include "market/json_values.h"
#include "market/rate_limits.h"

namespace {

struct IntervalAlias {
    const char* given;
    const char* wire;
};
constexpr IntervalAlias kAliases[] = {
    {"5min", "5m"}, {"15min", "15m"}, {"30min", "30m"}, {"1hour", "1h"}, {"4hour", "4h"},
};

// Throws before anything is sent when no server address is configured.
std::string feed_url() {
    std::string base = installation()->lumora_base_url;
    if (base.empty())
        throw std::runtime_error(
            "No address of the Lumora server: set base_url in the [lumora] section of installation.ini");
    return base + "/api/get_data";
}

std::string upper(std::string s) {
    // The unsigned char parameter matters: std::toupper is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// Fills the series one after another, so a throw halfway leaves them with unequal lengths. The
// caller's series is a local that is lost with the exception.
void append_candle(CandleSeries& out, const nlohmann::json& c) {
    if (!c.is_object()) throw std::runtime_error("Unexpected answer: a candle is not an object");
    out.opens.push_back(decimal_value(member(c, "open")));
    out.highs.push_back(decimal_value(member(c, "high")));
    out.lows.push_back(decimal_value(member(c, "low")));
    out.closes.push_back(decimal_value(member(c, "close")));
    out.volumes.push_back(decimal_value(member(c, "sym vol")));
    const auto& date = member(c, "date");
    // A date that is not a text is kept in its JSON spelling, so the number 1700 becomes "1700".
    out.dates.push_back(date.is_string() ? date.get<std::string>() : date.dump());
}

// The keys of a candle object, in the order of the series they fill (the date last).
constexpr std::string_view kCandleKeys[] = {"open", "high", "low", "close", "sym vol", "date"};
// The key order is relied on by index: 0 to 4 match the number series in append_scanned, and 5 is
// the date.
constexpr size_t kCandleFields = std::size(kCandleKeys);

// Adds one scanned candle, or returns false when a key is absent or a value does not fit. A false
// can leave some series one entry longer, so the caller must then drop the whole of `out`.
bool append_scanned(CandleSeries& out, const FlatJsonScanner::Scalar (&v)[kCandleFields],
                    const bool (&seen)[kCandleFields]) {
    std::vector<double>* seqs[] = {&out.opens, &out.highs, &out.lows, &out.closes, &out.volumes};
    for (size_t i = 0; i < kCandleFields; ++i)
        if (!seen[i]) return false;
    for (size_t i = 0; i < 5; ++i) {
        double d;
        if (!scalar_value(v[i], d)) return false;
        seqs[i]->push_back(d);
    }
    // Only text dates are taken here; other kinds go to the general parser, where append_candle
    // converts them.
    if (!v[5].is_string) return false;
    out.dates.emplace_back(v[5].text);
    return true;
}

// Accepts the keys in whatever order they come and ignores unknown ones. When a key is repeated,
// its last value counts.
bool scan_candle(FlatJsonScanner& sc, CandleSeries& out) {
    FlatJsonScanner::Scalar values[kCandleFields];
    bool seen[kCandleFields] = {};
    if (!sc.accept('{')) return false;
    // An empty object gets past this point but is refused by append_scanned, since no key was
    // seen.
    if (!sc.accept('}')) {
        // A member must follow each comma, so a trailing comma as in {"open":1,} makes the scan
        // fail.
        do {
            std::string_view key;
            FlatJsonScanner::Scalar v;
            if (!sc.text(key) || !sc.accept(':') || !sc.scalar(v)) return false;
            auto k = std::find(std::begin(kCandleKeys), std::end(kCandleKeys), key);
            if (k != std::end(kCandleKeys)) {
                values[k - std::begin(kCandleKeys)] = v;
                seen[k - std::begin(kCandleKeys)] = true;
            }
        } while (sc.accept(','));
        if (!sc.accept('}')) return false;
    }
    return append_scanned(out, values, seen);
}

// The common answer read in one pass; false sends the caller to the general parser.
bool scan_feed_candles(const std::string& body, CandleSeries& out) {
    FlatJsonScanner sc(body);
    if (!sc.accept('[')) return false;
    if (!sc.accept(']')) {
        do {
            if (!scan_candle(sc, out)) return false;
        } while (sc.accept(','));
        if (!sc.accept(']')) return false;
    }
    // Without this check, text after the closing bracket would be dropped unnoticed.
    if (!sc.at_end()) return false;
    // The candles were added newest first. All six series are turned round together, so that one
    // index still means one candle: closes 3, 2, 1 become 1, 2, 3.
    for (auto* seq : {&out.opens, &out.highs, &out.lows, &out.closes, &out.volumes})
        std::reverse(seq->begin(), seq->end());
    std::reverse(out.dates.begin(), out.dates.end());
    return true;
}

}  // namespace

std::string lumora_wire_interval(const std::string& time_frame) {
    for (const auto& a : kAliases)
        if (time_frame == a.given) return a.wire;
    return time_frame;
}

CandleSeries parse_feed_candles(const std::string& body) {
    CandleSeries fast;
    // The scan fills a series of its own, so candles it read before giving up cannot mix with
    // those of the general path. The answer "[]" succeeds here and gives empty series.
    if (scan_feed_candles(body, fast)) return fast;
    nlohmann::json answer = parse_json_answer(body);
    if (!answer.is_array()) throw std::runtime_error("Unexpected answer: not an array of candles");
    CandleSeries out;
    for (auto* seq : {&out.opens, &out.highs, &out.lows, &out.closes, &out.volumes}) seq->reserve(answer.size());
    out.dates.reserve(answer.size());
    // Walking the array backwards gives the oldest-first order directly, with no reversal
    // afterwards.
    for (auto it = answer.rbegin(); it != answer.rend(); ++it) append_candle(out, *it);
    return out;
}

HttpRequest lumora_request(const std::string& apikey, const std::string& pair_sym, const std::string& time_frame,
                           int no_of_candles) {
    // The key travels in the URL, so it is registered before the URL is built and redact() can
    // remove it from later error texts.
    register_secret(apikey);
    // For "btc-usdt", "5min" and 200 the key is followed by
    // pair_sym=BTC-USDT&time_frame=5m&numbers=200.
    HttpParams query{{"apikey", apikey},
                     {"pair_sym", upper(pair_sym)},
                     {"time_frame", lumora_wire_interval(time_frame)},
                     {"numbers", std::to_string(no_of_candles)}};
    return HttpRequest::get(with_query(feed_url(), query));
}

std::optional<CandleSeries> read_lumora_answer(const HttpResponse& answer) {
    if (answer.status != 200) return std::nullopt;
    return parse_feed_candles(answer.body);
}

std::optional<CandleSeries> lumora_client(HttpClient& http, const std::string& apikey, const std::string& pair_sym,
                                          const std::string& time_frame, int no_of_candles) {
    auto candles =
        read_lumora_answer(send_within_limits(http, lumora_request(apikey, pair_sym, time_frame, no_of_candles), 0));
    // An answer of status 200 with no candles still holds a series, an empty one, so it does not
    // print this text.
    if (!candles) std::cout << kLumoraProblemText << std::endl;
    return candles;
}

std::optional<CandleSeries> lumora_client(const std::string& apikey, const std::string& pair_sym,
                                          const std::string& time_frame, int no_of_candles) {
    // The client and its connection cache end with the call. A caller with several requests reuses
    // the connection by passing its own client to the other overload.
    HttpClient http;
    return lumora_client(http, apikey, pair_sym, time_frame, no_of_candles);
}
