/*
 * Turns one scanner answer into a recommendation label and three vote counts. tradingview_summary
 * posts the body built by scan_request_body, and the reply passes through summarise_answer,
 * answer_row and summarise. The row holds values by position only, so tradingview_columns, the Col
 * indices and the rule tables depend on one shared column order. The label comes from a single
 * column while the counts come from the rule tables, so the two are independent of each other.
 */
#include "signals/tradingview.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>

#include "core/installation.h"
#include "market/http_client.h"

namespace {

using nlohmann::json;
using Value = std::optional<double>;

// Column positions of the answer row that the votes read.
enum Col : size_t {
    // Each number is the index of the matching name in tradingview_columns(). Inserting or
    // removing a name there shifts every later one, and these values have to move with it.
    kRecOther = 0,
    kRecAll = 1,
    kRecMa = 2,
    kRsi = 3,
    kRsi1 = 4,
    kStochK = 5,
    kStochD = 6,
    kStochK1 = 7,
    kStochD1 = 8,
    kCci = 9,
    kCci1 = 10,
    kAdx = 11,
    kAdxPdi = 12,
    kAdxNdi = 13,
    kAdxPdi1 = 14,
    kAdxNdi1 = 15,
    kAo = 16,
    kAo1 = 17,
    kMom = 18,
    kMom1 = 19,
    kMacd = 20,
    kMacdSignal = 21,
    kRecStochRsi = 22,
    kRecWr = 24,
    kRecBbPower = 26,
    kRecUo = 28,
    kClose = 30,
    // The range 33 to 44 runs from EMA10 to SMA200, twelve averages. EMA5 and SMA5, at 31 and 32,
    // are requested but cast no vote.
    kFirstMa = 33,
    kLastMa = 44,
    kRecIchimoku = 45,
    kRecVwma = 47,
    kRecHull = 49,
    // 51 listed names, 4 x 7 pivot levels and 3 Demark levels fill 0 to 81; AO[2] is the fifth
    // name after them, hence 86.
    kAo2 = 86,
};

// Each vote raises exactly one counter, so the sum is the number of rules that had all their
// inputs: at most 11 oscillators plus 15 moving averages, 26.
struct Votes {
    int buy = 0, sell = 0, neutral = 0;
    void add(int vote) { (vote > 0 ? buy : vote < 0 ? sell : neutral) += 1; }
};

// Buy is tested first and would win if both were true; neither gives 0, which is counted as
// neutral.
int sign_vote(bool buy, bool sell) {
    return buy ? 1 : sell ? -1 : 0;
}

// One voting rule: the columns it reads and its vote from their values (all present).
struct Rule {
    // The order matters: the vote function sees the value of cols[0] as v[0], that of cols[1] as
    // v[1], and so on.
    std::vector<size_t> cols;
    int (*vote)(const std::vector<double>& v);
};

// Only exactly 1 and -1 count; a value such as 0.5 is neutral.
int rec_vote(const std::vector<double>& v) {
    return sign_vote(v[0] == 1, v[0] == -1);
}
int greater_vote(const std::vector<double>& v) {
    return sign_vote(v[0] > v[1], v[0] < v[1]);
}

// The first rule wants an extreme RSI that is already turning back: 28 after 25 votes buy, 72
// after 75 votes sell, and 28 after 29 is neutral.
const std::vector<Rule>& oscillator_rules() {
    static const std::vector<Rule> rules = {
        {{kRsi, kRsi1}, [](const auto& v) { return sign_vote(v[0] < 30 && v[1]<v[0], v[0]> 70 && v[1] > v[0]); }},
        {{kStochK, kStochD, kStochK1, kStochD1},
         [](const auto& v) {
             // Both lines must lie in the extreme zone and have just crossed. K 15 over D 12 now,
             // with K 10 under D 11 before, votes buy.
             return sign_vote(v[0] < 20 && v[1] < 20 && v[0] > v[1] && v[2]<v[3], v[0]> 80 && v[1] > 80 &&
                              v[0] < v[1] && v[2] > v[3]);
         }},
        {{kCci, kCci1}, [](const auto& v) { return sign_vote(v[0] < -100 && v[0] > v[1], v[0] > 100 && v[0] < v[1]); }},
        {{kAdx, kAdxPdi, kAdxNdi, kAdxPdi1, kAdxNdi1},
         [](const auto& v) {
             // ADX above 20 is required for either vote; the direction comes from the DI lines
             // crossing. With ADX 25 and -DI steady at 20, +DI going from 18 to 22 votes buy.
             return sign_vote(v[0] > 20 && v[3] < v[4] && v[1] > v[2], v[0] > 20 && v[3] > v[4] && v[1] < v[2]);
         }},
        {{kAo, kAo1, kAo2},
         [](const auto& v) {
             // Buy on a cross from below zero to above, or on a dip that turns while above zero:
             // 4, 2, 3 from oldest to newest. Sell is the mirror image. A previous value of
             // exactly 0 meets neither, so it is neutral.
             return sign_vote((v[0] > 0 && v[1] < 0) || (v[0] > 0 && v[1] > 0 && v[0] > v[1] && v[2] > v[1]),
                              (v[0] < 0 && v[1] > 0) || (v[0] < 0 && v[1] < 0 && v[0] < v[1] && v[2] < v[1]));
         }},
        {{kMom, kMom1}, greater_vote},
        {{kMacd, kMacdSignal}, greater_vote},
        {{kRecStochRsi}, rec_vote},
        {{kRecWr}, rec_vote},
        {{kRecBbPower}, rec_vote},
        {{kRecUo}, rec_vote},
    };
    return rules;
}

const std::vector<Rule>& moving_average_rules() {
    static const std::vector<Rule> rules = [] {
        std::vector<Rule> r;
        // A moving average below the close votes buy, above it sell.
        for (size_t c = kFirstMa; c <= kLastMa; ++c) r.push_back({{kClose, c}, greater_vote});
        for (size_t c : {kRecIchimoku, kRecVwma, kRecHull}) r.push_back({{c}, rec_vote});
        return r;
    }();
    return rules;
}

// A position past the end counts as missing, just like null, so a short row loses votes instead of
// being read out of bounds. The bound is tested before the element is touched.
Value value_at(const json& d, size_t i) {
    if (i >= d.size() || d[i].is_null()) return std::nullopt;
    if (!d[i].is_number()) throw std::runtime_error("TradingView sent a value that is not a number");
    return d[i].get<double>();
}

// A rule with any missing input casts no vote at all.
void cast(const json& d, const Rule& rule, Votes& votes) {
    std::vector<double> v;
    for (size_t c : rule.cols) {
        const Value x = value_at(d, c);
        if (!x) return;
        v.push_back(*x);
    }
    votes.add(rule.vote(v));
}

// For columns without which there is no analysis: a missing value is an error here, whereas in
// cast it merely skips the rule.
double required(const json& d, size_t col) {
    const Value v = value_at(d, col);
    if (!v) throw std::runtime_error("TradingView gave no analysis for this symbol");
    return *v;
}

std::string upper(std::string s) {
    // The parameter is unsigned char because std::toupper is undefined for negative char values.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Returns a reference into `answer`, so the row is valid only as long as the caller keeps that
// object alive.
const json& answer_row(const json& answer) {
    if (!answer.is_object() || !answer.contains("data"))
        throw std::runtime_error("TradingView answered with something that is not a scan result");
    const json& data = answer["data"];
    if (!data.is_array()) throw std::runtime_error("TradingView answered with something that is not a scan result");
    if (data.empty()) throw std::runtime_error("Exchange or symbol not found.");
    if (!data[0].is_object() || !data[0].contains("d") || !data[0]["d"].is_array())
        throw std::runtime_error("TradingView answered with something that is not a scan result");
    return data[0]["d"];
}

}  // namespace

std::string summary_repr(const TradingViewSummary& s) {
    return "{'RECOMMENDATION': '" + s.recommendation + "', 'BUY': " + std::to_string(s.buy) +
           ", 'SELL': " + std::to_string(s.sell) + ", 'NEUTRAL': " + std::to_string(s.neutral) + "}";
}

std::string recommendation_label(double v) {
    if (v >= -1 && v < -0.5) return "STRONG_SELL";
    if (v >= -0.5 && v < -0.1) return "SELL";
    if (v >= -0.1 && v <= 0.1) return "NEUTRAL";
    if (v > 0.1 && v <= 0.5) return "BUY";
    if (v > 0.5 && v <= 1) return "STRONG_BUY";
    return "ERROR";
}

std::string interval_suffix(const std::string& interval) {
    // The keys are case-sensitive: "1m" is a minute and "1M" a month.
    static const std::map<std::string, std::string> suffixes = {
        {"1m", "|1"},   {"5m", "|5"},   {"15m", "|15"}, {"30m", "|30"}, {"1h", "|60"},
        {"2h", "|120"}, {"4h", "|240"}, {"1d", ""},     {"1W", "|1W"},  {"1M", "|1M"},
    };
    const auto it = suffixes.find(interval);
    return it == suffixes.end() ? "" : it->second;
}

const std::vector<std::string>& tradingview_columns() {
    static const std::vector<std::string> columns = [] {
        std::vector<std::string> c = {
            "Recommend.Other",
            "Recommend.All",
            "Recommend.MA",
            "RSI",
            "RSI[1]",
            "Stoch.K",
            "Stoch.D",
            "Stoch.K[1]",
            "Stoch.D[1]",
            "CCI20",
            "CCI20[1]",
            "ADX",
            "ADX+DI",
            "ADX-DI",
            "ADX+DI[1]",
            "ADX-DI[1]",
            "AO",
            "AO[1]",
            "Mom",
            "Mom[1]",
            "MACD.macd",
            "MACD.signal",
            "Rec.Stoch.RSI",
            "Stoch.RSI.K",
            "Rec.WR",
            "W.R",
            "Rec.BBPower",
            "BBPower",
            "Rec.UO",
            "UO",
            "close",
            "EMA5",
            "SMA5",
            "EMA10",
            "SMA10",
            "EMA20",
            "SMA20",
            "EMA30",
            "SMA30",
            "EMA50",
            "SMA50",
            "EMA100",
            "SMA100",
            "EMA200",
            "SMA200",
            "Rec.Ichimoku",
            "Ichimoku.BLine",
            "Rec.VWMA",
            "VWMA",
            "Rec.HullMA9",
            "HullMA9",
        };
        for (const char* kind : {"Classic", "Fibonacci", "Camarilla", "Woodie"})
            for (const char* level : {"S3", "S2", "S1", "Middle", "R1", "R2", "R3"})
                c.push_back(std::string("Pivot.M.") + kind + "." + level);
        for (const char* level : {"S1", "Middle", "R1"}) c.push_back(std::string("Pivot.M.Demark.") + level);
        for (const char* name : {"open", "P.SAR", "BB.lower", "BB.upper", "AO[2]", "volume", "change", "low", "high"})
            c.push_back(name);
        return c;
    }();
    return columns;
}

std::string scan_request_body(const std::string& symbol, const std::string& exchange, const std::string& interval) {
    const std::string suffix = interval_suffix(interval);
    // ordered_json keeps the keys in insertion order, where plain json would sort them and put
    // columns before symbols.
    nlohmann::ordered_json columns = nlohmann::ordered_json::array();
    for (const auto& c : tradingview_columns()) columns.push_back(c + suffix);
    nlohmann::ordered_json body;
    body["symbols"]["tickers"] = {upper(exchange) + ":" + upper(symbol)};
    body["symbols"]["query"]["types"] = nlohmann::ordered_json::array();
    body["columns"] = columns;
    return body.dump();
}

TradingViewSummary summarise(const json& d) {
    if (!d.is_array()) throw std::runtime_error("TradingView answered with something that is not a scan result");
    required(d, kRecOther);
    const double all = required(d, kRecAll);
    required(d, kRecMa);
    Votes votes;
    for (const auto& rule : oscillator_rules()) cast(d, rule, votes);
    // Without a close all twelve average comparisons would silently drop out and leave a
    // misleading count, so its absence is an error.
    required(d, kClose);
    for (const auto& rule : moving_average_rules()) cast(d, rule, votes);
    return {recommendation_label(all), votes.buy, votes.sell, votes.neutral};
}

TradingViewSummary tradingview_summary(const std::string& symbol, const std::string& exchange,
                                       const std::string& screener, const std::string& interval) {
    const std::string url = installation()->tradingview_base_url + "/" + lower(screener) + "/scan";
    const HttpResponse r =
        HttpClient().post_body(url, scan_request_body(symbol, exchange, interval), "application/json");
    // Tested before parsing, so that an error page is reported by its status rather than as a
    // malformed scan result.
    if (r.status != 200)
        throw std::runtime_error("Can't access TradingView's API. HTTP status code: " + std::to_string(r.status) +
                                 ". Check for invalid symbol, exchange, or indicators.");
    return summarise_answer(r.body);
}

TradingViewSummary summarise_answer(const std::string& body) {
    // With exceptions off, bad JSON parses to a discarded value, which answer_row rejects because
    // it is not an object. The parsed temporary lives until the end of this statement, long enough
    // for summarise to read the row.
    return summarise(answer_row(json::parse(body, nullptr, false)));
}
