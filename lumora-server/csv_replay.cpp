/*
 * Turns CSV text into sorted candles and plays them on the current time grid. load_replays joins
 * the files of one pair and interval, parses them and builds a CsvReplay, which places its rows by
 * grid index relative to the start time. Queries are const and derive everything from the time
 * passed in, so the same arguments give the same candles.
 */
#include "csv_replay.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

std::vector<std::string_view> split(std::string_view line, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i <= line.size(); ++i) {
        // Runs one step past the end so the last field is emitted too; an empty line gives one
        // empty field.
        if (i == line.size() || line[i] == sep) {
            out.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

template <class T>
bool parse_whole(std::string_view s, T& out) {
    s = trim(s);
    const auto res = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole field must be used up, so "12x" fails, and so does an empty field.
    return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

int decimals_of(std::string_view s) {
    s = trim(s);
    const auto dot = s.find('.');
    return dot == std::string_view::npos ? 0 : static_cast<int>(s.size() - dot - 1);
}

bool parse_row(std::string_view line, Candle& c, int& decimals) {
    const auto f = split(line, ',');
    if (f.size() < 6) return false;
    int64_t open_time = 0;
    if (!parse_whole(f[0], open_time)) return false;
    std::array<double*, 5> values{&c.open, &c.high, &c.low, &c.close, &c.volume};
    for (size_t i = 0; i < values.size(); ++i)
        if (!parse_whole(f[i + 1], *values[i]) || !std::isfinite(*values[i])) return false;
    if (!(c.low > 0) || c.high < c.low || c.volume < 0) return false;
    // For example 1735689600000000 becomes 1735689600000, while a value already in milliseconds
    // stays below the limit.
    c.open_ms = open_time > 100'000'000'000'000LL ? open_time / 1000 : open_time;  // microseconds since 2025
    // Reached only by accepted rows, so a damaged line cannot raise the precision. The volume
    // field is left out and the count stops at 10.
    for (size_t i = 1; i <= 4; ++i) decimals = std::max(decimals, std::min(decimals_of(f[i]), 10));
    return true;
}

}  // namespace

KlineRows parse_binance_klines(std::string_view text) {
    KlineRows out;
    for (std::string_view line : split(text, '\n')) {
        Candle c;
        if (parse_row(line, c, out.decimals)) out.rows.push_back(c);
    }
    // The sort is stable and unique keeps the first of equals, so of two rows with the same open
    // time the one read first stays.
    std::stable_sort(out.rows.begin(), out.rows.end(),
                     [](const Candle& a, const Candle& b) { return a.open_ms < b.open_ms; });
    out.rows.erase(std::unique(out.rows.begin(), out.rows.end(),
                               [](const Candle& a, const Candle& b) { return a.open_ms == b.open_ms; }),
                   out.rows.end());
    return out;
}

// data_ is declared before first_index_, so the row count is read after the move has filled it.
// With 100 rows and a start at index 1000, row 0 plays at 950 and row 50 is the one forming at the
// start. Only a pointer to the interval is kept, so it must outlive the replay.
CsvReplay::CsvReplay(KlineRows rows, const Interval& iv, int64_t start_ms)
    : data_(std::move(rows)),
      iv_(&iv),
      first_index_(candle_index(start_ms, iv) - static_cast<int64_t>(data_.rows.size() / 2)) {}

std::vector<Candle> CsvReplay::candles(int count, int64_t now_ms) const {
    if (count <= 0) return {};
    const int64_t last = candle_index(now_ms, *iv_);
    return candles_between(last - count + 1, last, now_ms);
}

std::vector<Candle> CsvReplay::candles_between(int64_t first, int64_t last, int64_t now_ms) const {
    std::vector<Candle> out;
    const int64_t n_rows = static_cast<int64_t>(data_.rows.size());
    const int64_t now_index = candle_index(now_ms, *iv_);
    // Raising first to first_index_ also keeps the remainder below from going negative.
    first = std::max(first, first_index_);
    last = std::min(last, now_index);
    if (n_rows == 0 || last < first) return out;
    out.reserve(static_cast<size_t>(last - first + 1));
    for (int64_t n = first; n <= last; ++n) {
        // With 100 rows and first_index_ 950, index 1049 plays row 99 and index 1050 plays row 0
        // again.
        Candle c = data_.rows[static_cast<size_t>((n - first_index_) % n_rows)];
        if (n == now_index) c = forming(c, static_cast<double>(now_ms - candle_open_ms(n, *iv_)) / iv_->ms);
        c.open_ms = candle_open_ms(n, *iv_);
        out.push_back(c);
    }
    return out;
}

// The candle as it looked a fraction f into its interval: the close moves from the
// open towards the final close, the wicks and the volume grow with it.
Candle CsvReplay::forming(const Candle& c, double f) const {
    // Open 100, high 114, low 98, close 110 at f = 0.5 gives close 105, high 105 + 0.5 * 4 = 107
    // and low 100 - 0.5 * 2 = 99.
    Candle p = c;
    const int d = data_.decimals;
    p.close = round_decimals(c.open + f * (c.close - c.open), d);
    p.high = round_decimals(std::max(c.open, p.close) + f * (c.high - std::max(c.open, c.close)), d);
    p.low = round_decimals(std::min(c.open, p.close) - f * (std::min(c.open, c.close) - c.low), d);
    // Rounding can pull the high or low inside the body, so both are widened again to cover open
    // and close.
    p.high = std::max({p.high, p.open, p.close});
    p.low = std::min({p.low, p.open, p.close});
    p.volume = round_decimals(f * c.volume, 8);
    return p;
}

std::map<ReplayKey, CsvReplay> load_replays(const std::filesystem::path& folder, int64_t start_ms, std::ostream& log) {
    static const std::regex name_re(R"(^([A-Za-z0-9]{1,30})-(5m|15m|30m|1h|4h|1d|1w)(-.*)?\.csv$)");
    std::map<ReplayKey, std::string> texts;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return {};
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::smatch m;
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file(ec) || !std::regex_match(name, m, name_re)) continue;
        std::string pair = m[1].str();
        std::transform(pair.begin(), pair.end(), pair.begin(), [](unsigned char ch) { return std::toupper(ch); });
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream body;
        body << in.rdbuf();
        // The added newline keeps the last row of one file apart from the first row of the next.
        // Files may come in any order, as parsing sorts the rows.
        texts[{pair, m[2].str()}] += body.str() + "\n";
    }
    std::map<ReplayKey, CsvReplay> out;
    for (auto& [key, text] : texts) {
        KlineRows rows = parse_binance_klines(text);
        log << "replaying " << rows.rows.size() << " candles for " << key.first << " " << key.second << "\n";
        // The name pattern admits only intervals that find_interval knows, so the pointer is not
        // null here. A series without valid rows is logged but not kept.
        if (!rows.rows.empty()) out.emplace(key, CsvReplay(std::move(rows), *find_interval(key.second), start_ms));
    }
    return out;
}
