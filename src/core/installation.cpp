/*
 * Reads the settings of installation.ini into one value and keeps the copy in force. load hands
 * the file's text to parse, which starts from the defaults, applies the lines in order and then
 * judges the service addresses. A bad number, a bad switch or a refused address does not stop the
 * reading: the default is used and a line goes to `problems`, while accepted addresses that differ
 * from the default are listed in `hosts`. Nothing takes effect until set_installation swaps the
 * shared copy that installation() gives out.
 */
#include "core/installation.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "core/platform.h"

namespace {

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string strip_slash(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// The whole text as a number, or nothing.
template <typename T>
std::optional<T> number_of(const std::string& v) {
    T n{};
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // "12x" ends before the x and is refused, and so is a number too large for T.
    if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return n;
}

std::string lower(std::string s) {
    // The cast matters: std::tolower is undefined for negative values, which a plain char above
    // 127 can have.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The scheme (lower case) and the authority (host and port) of a URL, or nothing when
// it has no "scheme://".
struct UrlParts {
    std::string scheme, authority, host;
};

std::optional<UrlParts> url_parts(const std::string& url) {
    const auto colon = url.find("://");
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    UrlParts u;
    u.scheme = lower(url.substr(0, colon));
    const auto start = colon + 3;
    // Without a path the search gives npos, and the oversized length makes substr take the rest.
    u.authority = url.substr(start, url.find_first_of("/?#", start) - start);
    // Without an "@" rfind gives npos, and npos + 1 wraps to 0, which keeps the whole authority.
    // For "localhost@other" the host is "other", so a user name cannot pass for this computer.
    std::string host = u.authority.substr(u.authority.rfind('@') + 1);  // after any user name
    if (host.starts_with('[')) {
        // An IPv6 host keeps its colons: "[::1]:8080" gives "[::1]". Without the closing bracket
        // the host comes out empty and is no loopback.
        host = host.substr(0, host.find(']') + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    u.host = lower(host);
    return u;
}

// localhost, 127.0.0.0/8 written as four numbers, or [::1].
bool is_loopback(const std::string& host) {
    if (host == "localhost" || host == "[::1]") return true;
    if (!host.starts_with("127.")) return false;
    int parts = 0;
    // Running while `at` equals the size lets a trailing dot yield an empty part, which is
    // refused.
    for (size_t at = 0; at <= host.size();) {
        const size_t dot = std::min(host.find('.', at), host.size());
        const auto n = host.substr(at, dot - at);
        // The length and digit tests come before std::stoi, so it cannot throw here. A name that
        // merely begins with "127." fails on its letters.
        if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos || std::stoi(n) > 255)
            return false;
        ++parts;
        at = dot + 1;
    }
    // Short forms such as "127.1" have two parts and are refused.
    return parts == 4;
}

// A number setting: taken when `fits` allows it, otherwise named in the problems with
// `expected` ("a whole number from 1 to 64") and the default in force.
template <typename T, typename Fits>
void take_number(const std::string& section, const std::string& key, const std::string& v, T Installation::*field,
                 Fits fits, const std::string& expected, Installation& inst) {
    const auto n = number_of<T>(v);
    const bool good = n && fits(*n);
    // A bad value writes the default instead of leaving the field alone, so it also undoes an
    // earlier good line for the same key.
    inst.*field = good ? *n : Installation{}.*field;
    if (good) return;
    std::ostringstream line;
    line << "installation.ini: [" << section << "] " << key << " = " << v << " is not " << expected << "; the default "
         << Installation{}.*field << " is used.";
    inst.problems.push_back(line.str());
}

// A switch: true or false (also yes/no, on/off, 1/0, in any case); anything else is
// named in the problems and the default is kept.
void take_switch(const std::string& section, const std::string& key, const std::string& v, bool& field,
                 Installation& inst) {
    std::string lower;
    for (char c : v) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* on : {"true", "yes", "on", "1"})
        if (lower == on) return void(field = true);
    for (const char* off : {"false", "no", "off", "0"})
        if (lower == off) return void(field = false);
    field = false;
    inst.problems.push_back("installation.ini: [" + section + "] " + key + " = " + v +
                            " is not true or false; the default false is used.");
}

// The smallest share: the heaviest request's weight out of the exchange's limit.
const std::string kWeightShareExpected = "a fraction from " + std::to_string(kHeaviestRequestWeight) + "/" +
                                         std::to_string(kExchangeWeightLimit) +
                                         " (the weight of one request of the bot) to 1";

std::mutex g_mutex;
// Starts as the defaults, so installation() has an object to give before any file is loaded.
std::shared_ptr<const Installation> g_current = std::make_shared<Installation>();

}  // namespace

Installation Installation::parse(const std::string& text) {
    Installation inst;
    struct Key {
        const char* section;
        const char* key;
        std::string Installation::*field;
        // Marks values that lose their trailing slashes and for which an empty text does not
        // replace an address already set.
        bool url;
    };
    static const Key keys[] = {
        {"lumora", "base_url", &Installation::lumora_base_url, true},
        {"lumora", "probe_key", &Installation::probe_key, false},
        {"telegram", "default_bot_token", &Installation::default_bot_token, false},
        {"telegram", "base_url", &Installation::telegram_base_url, true},
        {"binance", "base_url", &Installation::binance_base_url, true},
        {"kucoin", "base_url", &Installation::kucoin_base_url, true},
        {"tradingview", "base_url", &Installation::tradingview_base_url, true},
    };
    // Where each service's requests go, and whether they carry a key, token or code.
    struct Service {
        const char* section;
        const char* name;
        std::string Installation::*url;
        // Decides whether the https rule below applies to the service.
        bool credentials;
    };
    static const Service services[] = {
        {"lumora", "Lumora", &Installation::lumora_base_url, true},
        {"telegram", "Telegram", &Installation::telegram_base_url, true},
        {"binance", "Binance", &Installation::binance_base_url, true},
        {"kucoin", "KuCoin", &Installation::kucoin_base_url, false},
        {"tradingview", "TradingView", &Installation::tradingview_base_url, false},
    };
    // Whole numbers with their range.
    struct WholeKey {
        const char* section;
        const char* key;
        int Installation::*field;
        // Both ends are allowed. `expected` repeats them in words for the message, so the two must
        // be changed together.
        int least, most;
        const char* expected;
    };
    static const WholeKey whole_keys[] = {
        {"ui", "box_timeout_seconds", &Installation::box_timeout_seconds, 0, 86400,
         "a whole number of seconds from 0 to 86400"},
        {"ui", "console_lines", &Installation::console_lines, 100, 1000000, "a whole number from 100 to 1000000"},
        {"alerts", "outage_minutes", &Installation::outage_minutes, 0, 10080, "a whole number from 0 to 10080"},
        {"journal", "keep_days", &Installation::journal_keep_days, 1, 36500, "a whole number from 1 to 36500"},
    };
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        // Also drops the "\r" of Windows line ends.
        line = trim(line);
        // Comments are known only at the start of a line; a "#" or ";" after a value belongs to
        // the value.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = trim(line.substr(1, line.size() - 2));
            continue;
        }
        // Only the first "=" splits, so a value may contain more of them: "a=b=c" gives key "a"
        // and value "b=c".
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string k = trim(line.substr(0, eq));
        const std::string v = trim(line.substr(eq + 1));
        if (section == "scan" && k == "connections")
            take_number(
                section, k, v, &Installation::scan_connections, [](int n) { return n >= 1 && n <= 64; },
                "a whole number from 1 to 64", inst);
        if (section == "scan" && k == "weight_budget")
            take_number(
                section, k, v, &Installation::weight_budget,
                [](double f) {
                    // The share must leave room for the heaviest single request. With a limit of
                    // 1000 and a weight of 50, say, 0.04 gives 40 and is refused. The isfinite
                    // test is there because from_chars also reads "nan" and "inf".
                    return std::isfinite(f) && f * kExchangeWeightLimit >= kHeaviestRequestWeight && f <= 1;
                },
                kWeightShareExpected, inst);
        if (section == "telegram" && k == "chart_image") take_switch(section, k, v, inst.telegram_chart_image, inst);
        if (section == "history" && k == "fee_percent")
            take_number(
                section, k, v, &Installation::history_fee_percent,
                [](double f) { return std::isfinite(f) && f >= 0 && f <= 10; }, "a number from 0 to 10", inst);
        for (const WholeKey& key : whole_keys)
            if (section == key.section && k == key.key)
                take_number(
                    section, k, v, key.field, [&key](int n) { return n >= key.least && n <= key.most; }, key.expected,
                    inst);
        for (const Key& key : keys) {
            if (section == key.section && k == key.key) {
                // An empty public address keeps its default; the others may be empty.
                if (key.url && v.empty() && !(inst.*key.field).empty()) continue;
                inst.*key.field = key.url ? strip_slash(v) : v;
            }
        }
    }
    // Addresses are judged after the last line, so only the value that finally stands is reported,
    // once per service.
    const Installation defaults;
    for (const Service& service : services) {
        std::string& url = inst.*service.url;
        const std::string& fallback = defaults.*service.url;
        if (url.empty() || url == fallback) continue;
        const auto parts = url_parts(url);
        // Plain http passes only for a loopback host. An address without "://" has no parts and
        // fails.
        const bool safe = parts && (parts->scheme == "https" || (parts->scheme == "http" && is_loopback(parts->host)));
        if (service.credentials && !safe) {
            inst.problems.push_back(std::string("installation.ini: [") + service.section + "] base_url = " + url +
                                    " is refused: keys and tokens go only to https:// addresses or to this "
                                    "computer; " +
                                    (fallback.empty() ? std::string(service.name) + " requests stay off."
                                                      : "the default " + fallback + " is used."));
            // Put back before `continue`, so a refused address is neither kept nor listed in
            // `hosts`.
            url = fallback;
            continue;
        }
        // Only the authority is shown, without the path. An address without parts gets this far
        // only for a service that carries no credentials, and is then shown as written.
        inst.hosts.push_back(std::string("installation.ini: ") + service.name + " requests go to " +
                             (parts ? parts->authority : url));
    }
    return inst;
}

Installation Installation::load(const std::filesystem::path& path) {
    std::ifstream f(path);
    // A file that cannot be opened means plain defaults, with no entry in `problems`.
    if (!f) return Installation{};
    std::ostringstream ss;
    ss << f.rdbuf();
    Installation inst = parse(ss.str());
    // Without a token or probe key the file's permissions are not looked at. The finding is only a
    // warning: the settings still apply.
    if ((!inst.default_bot_token.empty() || !inst.probe_key.empty()) && platform_readable_by_others(path) == true)
        inst.problems.push_back(
            "installation.ini holds the bot token or the probe key and other users of this computer can read it: "
            "make it readable by you alone.");
    return inst;
}

// The caller's copy stays alive and unchanged when set_installation runs later; call again to see
// new settings.
std::shared_ptr<const Installation> installation() {
    std::lock_guard lock(g_mutex);
    return g_current;
}

void set_installation(Installation inst) {
    std::lock_guard lock(g_mutex);
    // Replaces the object instead of changing it, so threads still reading the old one need no
    // lock.
    g_current = std::make_shared<const Installation>(std::move(inst));
}
