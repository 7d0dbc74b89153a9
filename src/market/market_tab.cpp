/*
 * Turns one GET of KuCoin's all-tickers list into row updates for the window's market table.
 * refresh() drives it under the refresher's lock: parse_all_tickers() reads the body, filtered to
 * the built-in pairs, build_market_rows() matches the tickers to row numbers, and the GUI bridge
 * receives the rows found. Parsing reports a bad answer by throwing, which refresh() turns into
 * one console line per failure streak. The streak flags live in the refresher, so repeated
 * refreshes must share one object, as start_market_tab() does.
 */
#include "market/market_tab.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "core/installation.h"
#include "core/run_control.h"
#include "market/http_client.h"

using nlohmann::json;

namespace {

// The position in this array is the row number sent to the window, so reordering moves rows. A
// pair may stand in it twice: KDA-USDT is at rows 7 and 56, and both are filled from the same
// ticker.
constexpr std::array<std::string_view, kMarketRows> kPairs = {
    "BTC-USDT",   "ETH-USDT",   "DOGE-USDT", "ADA-USDT",   "XRP-USDT",   "LTC-USDT",    "BNB-USDT",  "KDA-USDT",
    "SOL-USDT",   "SHIB-USDT",  "ATOM-USDT", "MATIC-USDT", "BCH-USDT",   "MANA-USDT",   "EOS-USDT",  "FTM-USDT",
    "AXS-USDT",   "DIA-USDT",   "SXP-USDT",  "SAND-USDT",  "CRO-USDT",   "TRX-USDT",    "LINK-USDT", "CKB-USDT",
    "XLM-USDT",   "ETC-USDT",   "ALGO-USDT", "HBAR-USDT",  "ICP-USDT",   "XMR-USDT",    "VET-USDT",  "FIL-USDT",
    "APE-USDT",   "THETA-USDT", "XTZ-USDT",  "CRO-USDT",   "HNT-USDT",   "ZEC-USDT",    "FLOW-USDT", "AAVE-USDT",
    "MKR-USDT",   "GRT-USDT",   "CAKE-USDT", "BTT-USDT",   "STX-USDT",   "FLUX-USDT",   "NEO-USDT",  "KCS-USDT",
    "XEC-USDT",   "QNT-USDT",   "ENJ-USDT",  "CELO-USDT",  "KSM-USDT",   "CHZ-USDT",    "LRC-USDT",  "AMP-USDT",
    "KDA-USDT",   "CRV-USDT",   "CVX-USDT",  "XEM-USDT",   "ROSE-USDT",  "TFUEL-USDT",  "COMP-USDT", "XYM-USDT",
    "YFI-USDT",   "ANC-USDT",   "OMG-USDT",  "XDC-USDT",   "1INCH-USDT", "AUDIO-USDT",  "BNT-USDT",  "ANKR-USDT",
    "RNDR-USDT",  "SNX-USDT",   "KAVA-USDT", "LPT-USDT",   "ZIL-USDT",   "PEOPLE-USDT", "UMA-USDT",  "VLX-USDT",
    "XDB-USDT",   "ZEN-USDT",   "UOS-USDT",  "IMX-USDT",   "TWT-USDT",   "IOST-USDT",   "ENS-USDT",  "NFT-USDT",
    "SUSHI-USDT", "STORJ-USDT", "ELON-USDT", "SKL-USDT",   "IMX-USDT",   "JST-USDT",    "GMT-USDT",  "TEL-USDT",
    "ILV-USDT",   "SRM-USDT",   "DYDX-USDT", "REN-USDT",
};

constexpr std::string_view kQuote = "-USDT";
constexpr std::string_view kTickersPath = "/api/v1/market/allTickers";
constexpr std::string_view kFailure = "*********************\n";

// Record keys the table needs; every other key of a record is dropped while parsing,
// which keeps the parse of a thousand records cheap.
bool wanted_record_key(const std::string& key) {
    return key == "symbol" || key == "last" || key == "low" || key == "high";
}

// A value as the ticker spells it; null (a pair without trades) shows as empty.
std::optional<std::string> value_text(const json& record, const char* key) {
    // No value means the key is absent or holds another kind, such as a number; an empty text
    // means null. The caller must keep the two apart, because only the first drops the record.
    const auto it = record.find(key);
    if (it == record.end()) return std::nullopt;
    if (it->is_null()) return std::string();
    if (it->is_string()) return it->get<std::string>();
    return std::nullopt;
}

json parse_envelope(std::string_view body) {
    // Depth 4 is inside one ticker record: data -> ticker -> [record] -> key.
    json::parser_callback_t keep = [](int depth, json::parse_event_t event, json& parsed) {
        // Returning false drops the key together with its value. Keys at other depths pass, so
        // code, msg, data and ticker survive for the checks that follow.
        return !(event == json::parse_event_t::key && depth == 4 && !wanted_record_key(parsed.get<std::string>()));
    };
    // The last argument turns parse exceptions off: bad JSON comes back as a discarded value,
    // which the next line turns into a runtime_error.
    json doc = json::parse(body.begin(), body.end(), keep, false);
    if (doc.is_discarded() || !doc.is_object()) throw std::runtime_error("the ticker list is not valid JSON");
    const auto code = doc.find("code");
    if (code == doc.end() || !code->is_string()) throw std::runtime_error("the ticker list has no answer code");
    if (*code != "200000") {
        const auto msg = doc.find("msg");
        throw std::runtime_error("KuCoin answered code " + code->get<std::string>() + ": " +
                                 (msg != doc.end() && msg->is_string() ? msg->get<std::string>() : std::string()));
    }
    return doc;
}

// Returns a reference into doc, so the caller must keep the document alive while it walks the
// array; parse_all_tickers() holds it in a named local.
const json& ticker_array(const json& doc) {
    const auto data = doc.find("data");
    if (data == doc.end() || !data->is_object()) throw std::runtime_error("the ticker list has no data");
    const auto ticker = data->find("ticker");
    if (ticker == data->end() || !ticker->is_array()) throw std::runtime_error("the ticker list has no tickers");
    return *ticker;
}

std::vector<std::string_view> pair_views() {
    return {kPairs.begin(), kPairs.end()};
}

void push_unique(std::vector<std::string>& list, std::string_view s) {
    if (std::find(list.begin(), list.end(), s) == list.end()) list.emplace_back(s);
}

}  // namespace

const std::array<std::string_view, kMarketRows>& market_pair_list() {
    return kPairs;
}

std::string market_coin(std::string_view pair) {
    if (pair.ends_with(kQuote)) pair.remove_suffix(kQuote.size());
    return std::string(pair);
}

std::vector<std::string> market_coins() {
    std::vector<std::string> coins;
    for (const auto pair : kPairs) push_unique(coins, market_coin(pair));
    return coins;
}

TickerMap parse_all_tickers(std::string_view body, const std::vector<std::string_view>& wanted) {
    const json doc = parse_envelope(body);
    // The set holds views, not copies, so the texts behind wanted must outlive this call.
    const std::unordered_set<std::string_view> filter(wanted.begin(), wanted.end());
    TickerMap tickers;
    for (const json& record : ticker_array(doc)) {
        if (!record.is_object()) continue;
        const auto symbol = value_text(record, "symbol");
        if (!symbol || symbol->empty() || (!filter.empty() && !filter.contains(*symbol))) continue;
        // Null counts as present here: a null last beside a low and a high is stored as an empty
        // text. When a symbol comes twice, the later complete record wins.
        auto last = value_text(record, "last"), low = value_text(record, "low"), high = value_text(record, "high");
        // A record with a value of another kind is left out, so its rows keep what they show.
        if (last && low && high) tickers.insert_or_assign(*symbol, TickerTexts{*last, *low, *high});
    }
    return tickers;
}

MarketRows build_market_rows(const TickerMap& tickers) {
    MarketRows out;
    out.rows.reserve(kMarketRows);
    for (int row = 0; row < kMarketRows; ++row) {
        // Looking up by row, not by ticker, gives row order and lets a repeated pair fill both its
        // rows; a repeated pair without a ticker is still named once.
        const auto it = tickers.find(std::string(kPairs[row]));
        if (it == tickers.end()) {
            push_unique(out.missing, kPairs[row]);
            continue;
        }
        out.rows.push_back({row, it->second.last, it->second.low, it->second.high});
    }
    return out;
}

MarketRefresher::MarketRefresher() {
    HttpOptions options;
    options.timeout = std::chrono::milliseconds(15000);
    options.max_body = 16u << 20;  // the whole list is well under one megabyte
    http_ = std::make_unique<HttpClient>(options);
}

// Defined here because the header only forward-declares HttpClient, and unique_ptr needs the
// complete type to delete it.
MarketRefresher::~MarketRefresher() = default;

void MarketRefresher::report_once(bool& streak, const std::string& text) {
    if (!streak) print_console(std::string(kFailure) + text);
    streak = true;
}

void MarketRefresher::refresh() {
    std::lock_guard lock(m_);
    if (shutting_down()) return;
    MarketRows result;
    try {
        const auto answer = http_->get(installation()->kucoin_base_url + std::string(kTickersPath));
        if (answer.status != 200) throw std::runtime_error("HTTP status " + std::to_string(answer.status));
        result = build_market_rows(parse_all_tickers(answer.body, pair_views()));
        // Cleared only after the status, the JSON and the answer code have passed, so an HTTP 200
        // with an unusable body continues the failure streak.
        fetch_failing_ = false;
    } catch (const std::exception& e) {
        // A request cut short by shutdown is no failure worth a line.
        if (!shutting_down()) report_once(fetch_failing_, std::string("Market table not refreshed: ") + e.what());
        return;
    }
    // The request may have taken seconds, so shutdown is checked again before the window is
    // touched.
    if (shutting_down()) return;
    if (const auto bridge = gui_bridge(); bridge && !result.rows.empty()) bridge->update_market_rows(result.rows);
    // The streak of missing pairs ends only when every pair has a ticker; a failed fetch has
    // returned earlier and leaves this flag as it was.
    if (result.missing.empty()) {
        pairs_missing_ = false;
        return;
    }
    std::string names;
    for (const auto& pair : result.missing) names += (names.empty() ? "" : ", ") + pair;
    report_once(pairs_missing_, "Market table: no ticker for " + names);
}

void start_market_tab() {
    // Never destroyed: a job thread may still be inside a refresh while the process exits.
    static auto* refresher = new MarketRefresher;
    // Calls from several threads share this object and take turns on its lock.
    refresher->refresh();
}
