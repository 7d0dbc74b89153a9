/*
 * Turns the user's words for pairs, time frame and days into request values, runs the download
 * against a candle store opened for that one call, and words the outcome. The parsers throw
 * std::invalid_argument with a text to show, so bad input ends before a store is touched. A store
 * that SQLite cannot open comes back as an ordinary result, which history_summary then reports
 * like any other. No state is kept between calls.
 */
#include "history/history_job.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

namespace {

// Strips spaces and tabs only, so a line break stays and makes the parsers below refuse the text.
std::string trimmed(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

std::string upper(std::string s) {
    // The lambda takes unsigned char because toupper is undefined for the negative values a plain
    // char can have.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

}  // namespace

const TimeFrame& history_frame(const std::string& text) {
    const std::string t = trimmed(text);
    // The match is exact apart from the weekly "1W"; no other case is folded.
    for (const TimeFrame& f : time_frames())
        if (t == f.exchange_interval || t == f.label || (f.code == 7 && t == "1W")) return f;
    std::string names;
    for (const TimeFrame& f : time_frames()) names += std::string(names.empty() ? "" : " ") + f.exchange_interval;
    throw std::invalid_argument("Unknown time frame: " + t + " (one of " + names + ")");
}

std::vector<std::string> history_pairs(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // Without a further comma, comma - start is a huge count that substr cuts at the end of
        // the text. Empty names are skipped, so "ethusdt, ,BTCUSDT,ETHUSDT," gives ETHUSDT and
        // BTCUSDT.
        const std::string name = upper(trimmed(text.substr(start, comma - start)));
        if (!name.empty()) {
            const bool ok = name.size() <= 30 && std::all_of(name.begin(), name.end(), [](unsigned char c) {
                                return std::isupper(c) || std::isdigit(c);
                            });
            if (!ok) throw std::invalid_argument("Not a pair name: \"" + name + "\" (letters and digits, ETHUSDT)");
            // Duplicates are compared after upper-casing, and the first place in the list is kept.
            if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (out.empty()) throw std::invalid_argument("No pairs given (ETHUSDT,BTCUSDT).");
    return out;
}

int history_days(const std::string& text) {
    const std::string t = trimmed(text);
    long long days = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), days);
    // The number must reach the end of the text, so "30d" and "1.5" are refused here; from_chars
    // takes no leading "+" either.
    if (t.empty() || end != t.data() + t.size() || ec == std::errc::invalid_argument)
        throw std::invalid_argument("Days back must be a whole number from 1 to " + std::to_string(kMaxHistoryDays) +
                                    " (not \"" + t + "\").");
    // On overflow from_chars leaves days at 0, which would put a misleading 0 in the message. A
    // value just outside the range on the right side makes check_history_days throw instead:
    // twenty nines become 3651.
    if (ec == std::errc::result_out_of_range) days = t[0] == '-' ? -1 : kMaxHistoryDays + 1LL;
    check_history_days(days);
    return static_cast<int>(days);
}

HistoryResult run_history(const HistoryRequest& request, const HistoryOptions& options,
                          const std::filesystem::path& store) {
    // Checked first, so a request that does not fit throws without opening or creating a store.
    check_history_request(request);
    std::optional<CandleStore> opened;
    try {
        opened.emplace(store);
    } catch (const SqliteError& e) {
        HistoryResult failed;
        failed.failure = e.what();
        // Each pair carries the error as well, so the summary still has one line per pair.
        for (const std::string& p : request.pairs) failed.pairs.push_back({p, 0, 0, std::nullopt, 0, e.what(), {}});
        return failed;
    }
    return download_history(*opened, request, options);
}

std::vector<std::string> history_summary(const HistoryResult& result, const HistoryRequest& request) {
    std::vector<std::string> lines;
    std::int64_t candles = 0;
    size_t complete = 0;
    for (const PairHistory& p : result.pairs) {
        // Candles of failed pairs count too, since their pages stay in the store: 8640 for a
        // complete pair and 1000 for a failed one read "1 of 2 pairs, 9640 candles".
        candles += p.stored;
        if (p.error.empty()) ++complete;
        std::string line = p.pair + ": ";
        if (!p.error.empty()) {
            line += p.error;
            if (p.stored > 0) line += " (" + std::to_string(p.stored) + " candles stored)";
        } else {
            line += std::to_string(p.stored) + " candles stored, " + std::to_string(p.fetched) + " new";
            if (p.newest_open_time) line += ", newest " + utc_minute_text(*p.newest_open_time);
            if (p.missing > 0) line += ", " + std::to_string(p.missing) + " missing in the exchange's history";
            if (!p.note.empty()) line += "; " + p.note;
        }
        lines.push_back(line);
    }
    const TimeFrame* frame = find_time_frame(request.frame_code);
    std::string total = std::string("History ") + (frame ? frame->exchange_interval : "?") + ", " +
                        std::to_string(request.days) + " days: " + std::to_string(complete) + " of " +
                        std::to_string(result.pairs.size()) + " pairs, " + std::to_string(candles) + " candles, " +
                        std::to_string(result.requests) + " requests (weight " + std::to_string(result.weight) + ")";
    if (result.cancelled) total += ", cancelled";
    if (!result.failure.empty()) total += ", stopped: " + result.failure;
    lines.push_back(total + ".");
    return lines;
}
