/*
 * Downloads the list of all tickers, picks out the table's pairs and hands the rows to the GUI
 * bridge. TickerReader collects the last, low and high texts by symbol while the body is parsed;
 * build_market_rows then puts them in table order and notes the pairs without a ticker.
 * MarketRefresher runs one refresh at a time under its lock and keeps two flags, so a lasting
 * problem is printed once and not at each refresh.
 */
#include "market/market_refresh.h"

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

constexpr std::string_view kQuote = "-USDT";
constexpr std::string_view kTickersPath = "/api/v1/market/allTickers";
constexpr std::string_view kFailure = "*********************\n";

// The record keys the table reads, in the order of TickerReader::fields_.
constexpr std::array<std::string_view, 4> kRecordKeys = {"symbol", "last", "low", "high"};

// Reads an all-tickers answer in one pass without building a document: a thousand
// records come to a few hundred kilobytes, of which only the answer code and four
// values per record matter. The reader still sees every byte, so a damaged body fails.
class TickerReader : public nlohmann::json_sax<json> {
public:
    // Only a reference to the filter is kept, so the set must outlive the reader. An empty filter
    // lets every symbol through.
    explicit TickerReader(const std::unordered_set<std::string_view>& filter) : filter_(filter) {}

    TickerMap tickers;
    bool root_object = false, has_data = false, has_ticker = false;
    // Set only from text values: an answer whose code is the number 200000 counts as having no
    // code.
    std::optional<std::string> code, msg;

    bool null() override { return value(nullptr, true); }
    bool boolean(bool) override { return value(nullptr, false); }
    bool number_integer(number_integer_t) override { return value(nullptr, false); }
    bool number_unsigned(number_unsigned_t) override { return value(nullptr, false); }
    bool number_float(number_float_t, const string_t&) override { return value(nullptr, false); }
    bool string(string_t& text) override { return value(&text, false); }
    bool binary(binary_t&) override { return value(nullptr, false); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    // Returning false makes sax_parse return false, and parse_all_tickers then throws its own
    // message.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    bool key(string_t& name) override {
        // One string serves all depths, because in JSON the value or container a key names follows
        // it directly.
        key_ = name;
        // Cleared first, so that the value of a key the table does not read cannot land in the
        // field of the key before it.
        field_ = -1;
        if (places_.back() == Place::record) {
            const auto it = std::find(kRecordKeys.begin(), kRecordKeys.end(), name);
            if (it != kRecordKeys.end()) field_ = static_cast<int>(it - kRecordKeys.begin());
        }
        return true;
    }

private:
    // Where the members of an open container sit in the answer.
    enum class Place { root, data, tickers, record, other };

    // Recognises just one path: the root object, its "data" object, the "ticker" array in that,
    // and the objects directly in the array. Everything below an `other` container is `other` too,
    // so a "symbol" nested deeper inside a record is not mistaken for the record's own.
    Place place_of_new(bool object) {
        if (places_.empty()) return object ? Place::root : Place::other;
        const Place here = places_.back();
        if (here == Place::root && object && key_ == "data") return Place::data;
        if (here == Place::data && !object && key_ == "ticker") return Place::tickers;
        if (here == Place::tickers && object) return Place::record;
        return Place::other;
    }

    bool open(bool object) {
        const Place place = place_of_new(object);
        root_object = root_object || place == Place::root;
        has_data = has_data || place == Place::data;
        has_ticker = has_ticker || place == Place::tickers;
        // Each record starts blank; otherwise one lacking "low" would take over the low of the
        // record before it.
        if (place == Place::record) fields_ = {}, spoiled_ = false;
        places_.push_back(place);
        return true;
    }

    bool close() {
        // The record must be kept before the pop, while the top of the stack still says which kind
        // of container is closing.
        if (places_.back() == Place::record) keep_record();
        places_.pop_back();
        return true;
    }

    // A text, or null (text == nullptr, is_null), or any other kind of value.
    bool value(string_t* text, bool is_null) {
        // The stack is empty when the whole body is a bare value such as 5. That is valid JSON,
        // and parse_all_tickers refuses it because root_object stays false.
        const Place here = places_.empty() ? Place::other : places_.back();
        if (here == Place::root && text && key_ == "code") code = *text;
        if (here == Place::root && text && key_ == "msg") msg = *text;
        if (here == Place::record && field_ >= 0) {
            // Null stands for a value the pair has not got (no trade yet) and shows empty;
            // any other kind means a record we do not understand.
            if (text)
                fields_[field_] = *text;
            else if (is_null)
                fields_[field_] = std::string();
            else
                spoiled_ = true;
        }
        return true;
    }

    void keep_record() {
        // Drops a record unless all four fields were set and the symbol is not empty. A null
        // "last" was stored as an empty text and passes, while a null "symbol" fails the empty
        // test. A field holding an array or object was never set, so that record goes as well.
        const auto& [symbol, last, low, high] = fields_;
        if (spoiled_ || !symbol || symbol->empty() || !last || !low || !high) return;
        if (!filter_.empty() && !filter_.contains(*symbol)) return;
        // When a symbol comes twice, the later record wins.
        tickers.insert_or_assign(*symbol, TickerTexts{*last, *low, *high});
    }

    const std::unordered_set<std::string_view>& filter_;
    std::vector<Place> places_;
    std::string key_;
    int field_ = -1;
    std::array<std::optional<std::string>, 4> fields_;
    bool spoiled_ = false;
};

// The code is checked before the data, so an error answer without data is reported with the
// service's own code and message. A "data" that is not an object, null for one, counts as absent.
void check_answer(const TickerReader& reader) {
    if (!reader.code) throw std::runtime_error("the ticker list has no answer code");
    if (*reader.code != "200000")
        throw std::runtime_error("KuCoin answered code " + *reader.code + ": " + reader.msg.value_or(""));
    if (!reader.has_data) throw std::runtime_error("the ticker list has no data");
    if (!reader.has_ticker) throw std::runtime_error("the ticker list has no tickers");
}

std::vector<std::string_view> pair_views() {
    return {kMarketPairs.begin(), kMarketPairs.end()};
}

void push_unique(std::vector<std::string>& list, std::string_view s) {
    // A linear search keeps the order of first appearance, which a set would lose; the lists hold
    // at most about a hundred entries.
    if (std::find(list.begin(), list.end(), s) == list.end()) list.emplace_back(s);
}

}  // namespace

const std::array<std::string_view, kMarketRows>& market_pair_list() {
    return kMarketPairs;
}

std::string market_coin(std::string_view pair) {
    // "BTC-USDT" gives "BTC"; a pair with another ending is returned whole.
    if (pair.ends_with(kQuote)) pair.remove_suffix(kQuote.size());
    return std::string(pair);
}

std::vector<std::string> market_coins() {
    std::vector<std::string> coins;
    // The three repeated pairs collapse, so 100 rows give 97 coins. The temporary string lives
    // until push_unique has made its copy.
    for (const auto pair : kMarketPairs) push_unique(coins, market_coin(pair));
    return coins;
}

TickerMap parse_all_tickers(std::string_view body, const std::vector<std::string_view>& wanted) {
    // The set holds views, not copies, so the texts behind `wanted` must stay alive during the
    // parse.
    const std::unordered_set<std::string_view> filter(wanted.begin(), wanted.end());
    TickerReader reader(filter);
    if (!json::sax_parse(body.begin(), body.end(), &reader) || !reader.root_object)
        throw std::runtime_error("the ticker list is not valid JSON");
    check_answer(reader);
    // The explicit move is needed because a member of a local object is not moved by itself on
    // return.
    return std::move(reader.tickers);
}

// Every row carries its own table index, so a pair without a ticker leaves a gap instead of
// shifting the rows after it. A pair listed twice fills both its rows: KDA-USDT goes to 7 and 56.
// If it has no ticker, it is named once in `missing`.
MarketRows build_market_rows(const TickerMap& tickers) {
    MarketRows out;
    out.rows.reserve(kMarketRows);
    for (int row = 0; row < kMarketRows; ++row) {
        const auto it = tickers.find(std::string(kMarketPairs[row]));
        if (it == tickers.end()) {
            push_unique(out.missing, kMarketPairs[row]);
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

MarketRefresher::~MarketRefresher() = default;

// Prints only when the flag was still clear. The callers clear it after a success, which lets the
// next failure print again.
void MarketRefresher::report_once(bool& streak, const std::string& text) {
    if (!streak) print_console(std::string(kFailure) + text);
    streak = true;
}

std::optional<MarketRows> MarketRefresher::fetch_rows() {
    try {
        const auto answer = http_->get(installation()->kucoin_base_url + std::string(kTickersPath));
        if (answer.status != 200) throw std::runtime_error("HTTP status " + std::to_string(answer.status));
        auto rows = build_market_rows(parse_all_tickers(answer.body, pair_views()));
        // Reached only after the body was parsed and checked, so an answer of status 200 with a
        // damaged body continues the failure streak.
        fetch_failing_ = false;
        return rows;
    } catch (const std::exception& e) {
        // A request cut short by shutdown is no failure worth a line.
        if (!shutting_down()) report_once(fetch_failing_, std::string("Market table not refreshed: ") + e.what());
        return std::nullopt;
    }
}

// The streak lasts until a refresh finds every pair. While it lasts, a change in which pairs are
// missing prints nothing new.
void MarketRefresher::note_missing(const std::vector<std::string>& missing) {
    if (missing.empty()) {
        pairs_missing_ = false;
        return;
    }
    std::string names;
    for (const auto& pair : missing) names += (names.empty() ? "" : ", ") + pair;
    report_once(pairs_missing_, "Market table: no ticker for " + names);
}

void MarketRefresher::refresh() {
    // Held during the whole request, so a second caller waits for the first to finish. It also
    // guards the two streak flags.
    std::lock_guard lock(m_);
    if (shutting_down()) return;
    const auto result = fetch_rows();
    // Shutdown is tested again because the request may have taken up to its 15-second limit.
    if (!result || shutting_down()) return;
    // Without a bridge, or with no rows at all, the update is skipped, but the missing pairs are
    // still reported.
    if (const auto bridge = gui_bridge(); bridge && !result->rows.empty()) bridge->update_market_rows(result->rows);
    note_missing(result->missing);
}

void start_market_tab() {
    // Never destroyed: a job thread may still be inside a refresh while the process exits.
    static auto* refresher = new MarketRefresher;
    // Runs on the calling thread and returns when the refresh is over. Later calls reuse the same
    // refresher, and with it the connection and the streak flags.
    refresher->refresh();
}
