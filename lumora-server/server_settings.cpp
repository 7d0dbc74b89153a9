/*
 * Reads the ini text line by line and hands each value to a setter found in one table of section
 * and key. The setters convert the text with the small parsers below, which throw
 * std::invalid_argument for a value that does not fit; the line loop catches that and rethrows it
 * with the line number and key. Loading from a file adds the file's name in front and supplies its
 * folder as the base for relative paths. Settings that are not mentioned keep their defaults, and
 * a key given twice takes the later value, lists included.
 */
#include "server_settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace {

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::vector<std::string> parse_list(const std::string& v) {
    std::vector<std::string> out;
    std::istringstream in(v);
    std::string item;
    while (std::getline(in, item, ','))
        if (!trim(item).empty()) out.push_back(trim(item));
    return out;
}

bool parse_bool(const std::string& v) {
    std::string s = v;
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    if (s == "on" || s == "yes" || s == "true" || s == "1") return true;
    if (s == "off" || s == "no" || s == "false" || s == "0") return false;
    throw std::invalid_argument("expected on or off");
}

// The whole text must be the number: "12x" stops at the x and is refused, as are an empty value, a
// leading plus sign and a number too large for long long. Both bounds are inclusive.
long long parse_int(const std::string& v, long long lo, long long hi) {
    long long n = 0;
    const auto res = std::from_chars(v.data(), v.data() + v.size(), n);
    if (res.ec != std::errc() || res.ptr != v.data() + v.size() || n < lo || n > hi)
        throw std::invalid_argument("expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return n;
}

std::filesystem::path parse_path(const std::string& v, const std::filesystem::path& base) {
    // An empty value stays an empty path, which means "none" for the settings that allow it;
    // joined to the base it would name the folder itself.
    if (v.empty()) return {};
    const std::filesystem::path p(std::u8string(v.begin(), v.end()));  // the file's text is UTF-8
    return p.is_absolute() || base.empty() ? p : base / p;
}

std::vector<std::string> parse_pairs(const std::string& v) {
    std::vector<std::string> out = parse_list(v);
    for (std::string& p : out) {
        // Uppercased before the check, so "pepeusdt" is accepted as PEPEUSDT, while "PEPE-USDT" is
        // refused for its hyphen.
        std::transform(p.begin(), p.end(), p.begin(), [](unsigned char c) { return std::toupper(c); });
        if (p.size() > 30 || !std::all_of(p.begin(), p.end(), [](unsigned char c) { return std::isalnum(c); }))
            throw std::invalid_argument("a pair is letters and digits only, such as PEPEUSDT");
    }
    return out;
}

using Setter = std::function<void(ServerSettings&, const std::string&, const std::filesystem::path&)>;

// One accepted setting. The setter receives the trimmed value and the base folder, which only the
// path settings use.
struct Key {
    const char* section;
    const char* key;
    Setter set;
};

const std::vector<Key>& keys() {
    using S = ServerSettings;
    using P = std::filesystem::path;
    // A new setting needs a row here to be accepted, since the parser refuses a key that is not in
    // the table. Names are compared exactly, case included.
    static const std::vector<Key> table{
        {"server", "bind", [](S& s, const std::string& v, const P&) { s.bind_address = v.empty() ? "127.0.0.1" : v; }},
        {"server", "port",
         [](S& s, const std::string& v, const P&) { s.port = static_cast<int>(parse_int(v, 0, 65535)); }},
        {"server", "access_log", [](S& s, const std::string& v, const P& b) { s.access_log = parse_path(v, b); }},
        {"server", "latency_ms",
         [](S& s, const std::string& v, const P&) {
             // "100-300" splits at the dash into 100 and 300, while "250" has no dash and sets
             // both ends to 250. The lower end is the smallest value allowed for the upper one, so
             // "300-100" is refused. "-5" is refused too, because the text before its dash is
             // empty.
             const auto dash = v.find('-');
             s.latency_min_ms = static_cast<int>(parse_int(trim(v.substr(0, dash)), 0, 60000));
             s.latency_max_ms = dash == std::string::npos
                                    ? s.latency_min_ms
                                    : static_cast<int>(parse_int(trim(v.substr(dash + 1)), s.latency_min_ms, 60000));
         }},
        {"access", "api_keys", [](S& s, const std::string& v, const P&) { s.api_keys = parse_list(v); }},
        {"access", "service_codes", [](S& s, const std::string& v, const P&) { s.service_codes = parse_list(v); }},
        {"access", "allow_empty_key", [](S& s, const std::string& v, const P&) { s.allow_empty_key = parse_bool(v); }},
        {"candles", "data_folder", [](S& s, const std::string& v, const P& b) { s.data_folder = parse_path(v, b); }},
        {"candles", "synthetic", [](S& s, const std::string& v, const P&) { s.synthetic = parse_bool(v); }},
        {"candles", "extra_pairs", [](S& s, const std::string& v, const P&) { s.extra_pairs = parse_pairs(v); }},
        {"candles", "max_candles",
         [](S& s, const std::string& v, const P&) { s.max_candles = static_cast<int>(parse_int(v, 1, 100000)); }},
        {"relay", "log", [](S& s, const std::string& v, const P& b) { s.notification_log = parse_path(v, b); }},
        {"relay", "max_body_bytes",
         [](S& s, const std::string& v, const P&) { s.max_body_bytes = parse_int(v, 1024, 16 << 20); }},
        {"kucoin", "enabled", [](S& s, const std::string& v, const P&) { s.kucoin = parse_bool(v); }},
    };
    return table;
}

}  // namespace

ServerSettings ServerSettings::parse(const std::string& text, const std::filesystem::path& base_dir) {
    ServerSettings s;
    // Set before any line is read, so that the default log also lies in the base folder instead of
    // the working directory.
    s.notification_log = parse_path("notifications.log", base_dir);
    std::istringstream in(text);
    std::string raw, section;
    // Blank and comment lines are counted as well, so the number in an error matches the one an
    // editor shows.
    for (int number = 1; std::getline(in, raw); ++number) {
        const std::string line = trim(raw);
        const std::string where = "line " + std::to_string(number) + ": ";
        // A comment must start its line; a # or ; after a value is part of that value.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = trim(line.substr(1, line.size() - 2));
            continue;
        }
        // The first equals sign divides the line, so a value may itself contain more of them.
        const auto eq = line.find('=');
        if (eq == std::string::npos) throw std::runtime_error(where + "expected key = value");
        const std::string k = trim(line.substr(0, eq));
        const auto key = std::find_if(keys().begin(), keys().end(),
                                      [&](const Key& e) { return section == e.section && k == e.key; });
        if (key == keys().end()) throw std::runtime_error(where + "unknown setting [" + section + "] " + k);
        try {
            key->set(s, trim(line.substr(eq + 1)), base_dir);
        } catch (const std::invalid_argument& e) {
            throw std::runtime_error(where + k + ": " + e.what());
        }
    }
    return s;
}

ServerSettings ServerSettings::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    try {
        // For a bare file name the parent path is empty, and relative paths then stay relative to
        // the working directory.
        return parse(text.str(), file.parent_path());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(file.string() + ", " + e.what());
    }
}

bool is_loopback_address(const std::string& address) {
    return address == "localhost" || address == "::1" || address.rfind("127.", 0) == 0;
}
