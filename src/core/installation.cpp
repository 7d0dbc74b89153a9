#include "core/installation.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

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

constexpr int kMaxConnections = 64;

// "[scan] connections": a whole number from 1 to 64.
void parse_connections(const std::string& v, Installation& inst) {
    int n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec == std::errc() && end == v.data() + v.size() && n >= 1 && n <= kMaxConnections) {
        inst.scan_connections = n;
        return;
    }
    inst.problems.push_back("installation.ini: [scan] connections = " + v + " is not a whole number from 1 to " +
                            std::to_string(kMaxConnections) + "; the default " +
                            std::to_string(Installation{}.scan_connections) + " is used.");
}

// "[scan] weight_budget": a fraction above 0, at most 1.
void parse_weight_budget(const std::string& v, Installation& inst) {
    double f = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), f);
    if (ec == std::errc() && end == v.data() + v.size() && std::isfinite(f) && f > 0 && f <= 1) {
        inst.weight_budget = f;
        return;
    }
    inst.problems.push_back("installation.ini: [scan] weight_budget = " + v +
                            " is not a fraction above 0 and at most 1; the default 0.5 is used.");
}

std::mutex g_mutex;
std::shared_ptr<const Installation> g_current = std::make_shared<Installation>();

}  // namespace

Installation Installation::parse(const std::string& text) {
    Installation inst;
    struct Key {
        const char* section;
        const char* key;
        std::string Installation::*field;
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
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = trim(line.substr(1, line.size() - 2));
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string k = trim(line.substr(0, eq));
        const std::string v = trim(line.substr(eq + 1));
        if (section == "scan" && k == "connections") parse_connections(v, inst);
        if (section == "scan" && k == "weight_budget") parse_weight_budget(v, inst);
        for (const Key& key : keys) {
            if (section == key.section && k == key.key) {
                // An empty public address keeps its default; the others may be empty.
                if (key.url && v.empty() && !(inst.*key.field).empty()) continue;
                inst.*key.field = key.url ? strip_slash(v) : v;
            }
        }
    }
    return inst;
}

Installation Installation::load(const std::filesystem::path& path) {
    std::ifstream f(path);
    if (!f) return Installation{};
    std::ostringstream ss;
    ss << f.rdbuf();
    return parse(ss.str());
}

std::shared_ptr<const Installation> installation() {
    std::lock_guard lock(g_mutex);
    return g_current;
}

void set_installation(Installation inst) {
    std::lock_guard lock(g_mutex);
    g_current = std::make_shared<const Installation>(std::move(inst));
}
