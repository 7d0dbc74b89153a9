#include "signals/report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <map>
#include <stdexcept>

#include "core/chart_picture.h"
#include "core/clock.h"
#include "core/gui_bridge.h"
#include "core/jobs.h"
#include "core/shared_state.h"
#include "core/stored_files.h"
#include "journal/signal_journal.h"
#include "market/exchange_client.h"
#include "notify/channels.h"
#include "signals/analysis.h"

namespace {

constexpr const char* kStars = "*********************\n";
constexpr const char* kTradingViewPrefix = "Trading View:";

const char* const kReasonLines[16] = {
    "\nSMA cross over",
    "\nTEMA & DEMA cross over",
    "\nBollinger band violation",
    "\nViolent Moves",
    "\nRSI Convergence",
    "\nRSI Divergence",
    "\nRSI Over Sold",
    "\nRSI Over Bought",
    "\nHeikinAshi siganl",
    "\nMFI siganl",
    "\nATR siganl",
    "\nProbabilistic SAR siganl",
    "\nMACD Signal",
    "\nThree EMA Cross Signal",
    "\nStochRSI Signal",
    "\nStoch Signal",
};

bool starts_with(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

double parse_amount(const std::string& text) {
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size())
        throw std::runtime_error("could not convert string to float: '" + text + "'");
    return v;
}

std::string balance_text(const ReportContext& ctx) {
    if (ctx.settings.advance[0] != 1 || !ctx.exchange) return " ";
    // An account that lists no USDT entry holds none.
    const auto entry = ctx.exchange->asset_balance("USDT");
    return balance_line(entry ? parse_amount(entry->free) + parse_amount(entry->locked) : 0.0);
}

std::string orders_text(const ReportContext& ctx, const std::string& pair) {
    if (ctx.settings.advance[1] != 1 || !ctx.exchange) return " ";
    return open_orders_line(ctx.exchange->open_orders_text(pair));
}

const ChannelOps* channel_spec(Channel channel) {
    switch (channel) {
        case Channel::Telegram:
            return channel_for_method(kMethodTelegram);
        case Channel::Relay:
            return channel_for_method(kMethodRelay);
        case Channel::File:
            return channel_for_method(kMethodFile);
        default:
            return nullptr;
    }
}

// A TradingView that failed once in a run is not asked again in that run: a host that
// hangs would otherwise hold every pair for its whole time limit.
std::string query_tradingview(const ReportContext& ctx, const std::string& pair) {
    const int advance2 = ctx.settings.advance[2];
    if (advance2 == 0) return " ";
    std::optional<TradingViewSummary> summary;
    static bool failing = false;  // the scan's own thread only: one line per streak
    if (!ctx.run.tradingview_down) {
        try {
            summary = tradingview_summary(pair, "Binance", "crypto", ctx.ta_interval);
            failing = false;
        } catch (const std::exception& e) {
            std::cout << "Error is:" << e.what() << std::endl;
            ctx.run.tradingview_down = true;
            if (!failing)
                print_console(std::string(kStars) + "TradingView gave no recommendation (" + e.what() +
                              "); reports that need one are offered again at the next scan run.");
            failing = true;
        }
    }
    return tradingview_text(advance2, summary);
}

// Announces the message on the console and standard output.
void announce(const Settings& settings, const ChannelOps& channel, const std::string& message) {
    print_console(std::string(kStars) + channel.console_head);
    print_console("Message is:  \n " + message);
    // In chained mode the file announcement goes out without its star line and without the message.
    const bool chained_file = channel.method == kMethodFile && settings.chained != 1;
    if (!chained_file) std::cout << kStars;
    std::cout << channel.stdout_head << '\n';
    if (!chained_file) std::cout << message << '\n';
    std::cout.flush();
}

// The journal entry of a report that is due; `delivered` is filled in after the send.
JournalEntry journal_entry(const ReportContext& ctx, const PairSignals& p, const ChannelOps* channel,
                           const std::string& time_hms) {
    JournalEntry e;
    e.time_utc = static_cast<std::int64_t>(wall_time());
    e.local_time = time_hms;
    e.pair = p.pair;
    e.time_frame = ctx.ta_interval;
    e.mode = journal_mode(ctx.settings.chained);
    e.kind = ctx.settings.chained == 1 ? "rules" : "strategy";
    e.channel = journal_channel(channel ? channel->method : 0);
    e.rules = p.rules;
    e.strategy_signal = p.strategy_signal;
    double close = p.close;
    if (std::isnan(close)) {
        // The scan hands the pair's closes over just before its report.
        const auto hand = gg_closes.get();
        if (hand && hand->pair == p.pair && !hand->closes.empty()) close = hand->closes.back();
    }
    if (!std::isnan(close)) e.close = close;
    return e;
}

// The picture of the reported pair's own candles of this run; nothing (after one
// console line) when it cannot be made, and the report then goes as text.
std::optional<std::string> signal_picture(const ReportContext& ctx, const PairSignals& p) {
    PictureRequest request;
    request.title = p.pair + " " + ctx.ta_interval;
    if (p.candles && p.analysis)
        request.series = std::make_shared<const ChartSeriesSet>(chart_series(p.pair, *p.candles, *p.analysis));
    const size_t n = request.series ? request.series->g_closes.size() : 0;
    request.first = n > kPictureCandles ? n - kPictureCandles : 0;
    request.overlays = g_chart_overlays.get()->groups;
    const PictureSignal signal = picture_signal(ctx.settings, p);
    request.signal = signal.direction;
    request.mixed = signal.mixed;
    if (const auto table = g_horizontal_table.get(); !table->keys.empty()) {
        request.newest_key = table->keys.front();
        request.interval_minutes = table->g_interval;
    }
    std::string why;
    auto png = make_picture(request, why);
    if (!png)
        print_console(std::string(kStars) + "No chart picture for " + p.pair + " (" + why +
                      "); the report goes as text.");
    return png;
}

// Sends a due message through the channel of `choice` and journals it once its fate is
// final. Answers whether the pair's record may be stored: not when the report is to be
// offered again (a failure that may pass, or a channel that already failed this run).
bool deliver_and_journal(const ReportContext& ctx, const PairSignals& p, Channel choice, const std::string& time_hms,
                         const std::string& message, const std::string& key) {
    const ChannelOps* channel = channel_spec(choice);
    if (!channel) {
        journal_signal(journal_entry(ctx, p, nullptr, time_hms));
        return true;
    }
    if (ctx.run.channel_down) return false;
    announce(ctx.settings, *channel, message);
    Outgoing out{message, time_hms, std::nullopt, key};
    if (wants_picture(*channel)) out.picture = signal_picture(ctx, p);
    const DeliveryOutcome outcome = channel->send(ctx.settings, out);
    note_delivery(*channel, outcome);
    if (outcome.result == Delivery::Retry) {
        ctx.run.channel_down = true;
        return false;
    }
    JournalEntry entry = journal_entry(ctx, p, channel, time_hms);
    entry.delivered = outcome.delivered_count() > 0;
    journal_signal(std::move(entry));
    return true;
}

}  // namespace

std::string rule_name(int rule) {
    return rule >= 1 && rule <= 16 ? std::string(kReasonLines[rule - 1] + 1) : std::string();
}

std::string reason_lines(const RuleValues& s, int first, int last) {
    std::string out;
    for (int r = first; r <= last; ++r)
        if (s[r - 1] != 0) out += kReasonLines[r - 1];
    return out;
}

PyList new_signal_record(const std::string& pair, const RuleValues& s) {
    PyList record{PyValue(pair)};
    for (int v : s) record.emplace_back(v);
    record.emplace_back("NOT");
    return record;
}

PyValue stored_record(const PyList& log, size_t position) {
    return position < log.size() ? log[position] : PyValue(zero_record());
}

std::string shortest_decimal(double v) {
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string out = ec == std::errc() ? std::string(buf, end) : std::to_string(v);
    if (out.find('.') == std::string::npos && out.find_first_of("0123456789") != std::string::npos) out += ".0";
    return out;
}

std::string balance_line(double usdt) {
    return "\nAccount balance is:   " + shortest_decimal(usdt) + "  USDT";
}

std::string open_orders_line(const std::string& printed_orders) {
    return "\n Open orders are:  " + printed_orders;
}

std::string tradingview_text(int advance2, const std::optional<TradingViewSummary>& summary) {
    if (advance2 == 0) return " ";
    if (!summary) return "";
    const std::string& rec = summary->recommendation;
    const bool strong = rec != "SELL" && rec != "BUY" && rec != "NEUTRAL";
    if (advance2 == 1 || (advance2 == 2 && strong)) return "Trading View: " + summary_repr(*summary);
    return " ";
}

std::string report_text(const std::string& pair, const std::string& ta_interval, const RuleValues& s,
                        const std::string& balance_text, const std::string& orders_text, const std::string& tv_text) {
    return "Report for " + pair + " on " + ta_interval + " time frame: " + reason_lines(s, 1, 8) + "\n" +
           reason_lines(s, 9, 16) + "\n" + balance_text + orders_text + "\n" + tv_text;
}

std::optional<std::string> dispatch_message(const Settings& settings, const PairSignals& p, bool record_changed,
                                            const std::string& report, const std::string& time_hms) {
    if (!record_changed) return std::nullopt;
    if (settings.chained == 1) {
        for (int v : p.rules)
            if (v != 0) return report;
        return std::nullopt;
    }
    if (p.strategy_signal == 0) return std::nullopt;
    FlagVector negated{};
    for (size_t k = 0; k < negated.size(); ++k) negated[k] = -settings.indicator[k];
    const bool buy = std::equal(p.comparison.begin(), p.comparison.end(), settings.indicator.begin());
    if (!buy && p.comparison != negated) return std::nullopt;
    return std::string(buy ? "Buy" : "Sell") + " Signal:\nMy Strategy Has Been Activated for " + p.pair + " at " +
           time_hms + " ";
}

PictureSignal picture_signal(const Settings& settings, const PairSignals& p) {
    if (settings.chained != 1) return {p.strategy_signal > 0 ? 1 : p.strategy_signal < 0 ? -1 : 0, false};
    bool up = false, down = false;
    for (int v : p.rules) {
        up = up || v > 0;
        down = down || v < 0;
    }
    return {up && !down ? 1 : down && !up ? -1 : 0, up && down};
}

Channel choose_channel(int method, const std::string& tv_text) {
    const bool with_tv = starts_with(tv_text, kTradingViewPrefix);
    if (method == kMethodTelegram && with_tv) return Channel::Telegram;
    if (method == kMethodRelay && with_tv) return Channel::Relay;
    if (method == kMethodFile) return Channel::File;
    return Channel::None;
}

void report_and_dispatch(const ReportContext& ctx, size_t position, const PairSignals& p) {
    const PyList record = new_signal_record(p.pair, p.rules);
    const bool changed = !(stored_record(ctx.log_at_start, position) == PyValue(record));
    const std::string balance = balance_text(ctx);
    const std::string orders = orders_text(ctx, p.pair);
    const std::string tv = query_tradingview(ctx, p.pair);
    const std::string report = report_text(p.pair, ctx.ta_interval, p.rules, balance, orders, tv);
    const std::string time_hms = local_time_hms();
    bool store = true;
    // The report left open for this pair by an earlier run (a chat that missed it): once
    // the pair's record is stored, that report is settled, even when it is no longer due,
    // so that the same signal coming back later reaches every chat again.
    static std::map<std::string, std::string> open_reports;  // the scan's own thread only
    std::string key;
    if (const auto message = dispatch_message(ctx.settings, p, changed, report, time_hms)) {
        const Channel channel = choose_channel(ctx.settings.method, tv);
        // Telegram and the relay carry a report only with its TradingView line: when the
        // query failed, the report waits for the next run instead of being dropped.
        const bool waits_for_tradingview =
            channel == Channel::None && tv.empty() &&
            (ctx.settings.method == kMethodTelegram || ctx.settings.method == kMethodRelay);
        // The report is the pair's new record: an offer in a later run is the same report.
        key = "signal " + PyValue(record).repr();
        store = !waits_for_tradingview && deliver_and_journal(ctx, p, channel, time_hms, *message, key);
    }
    const auto open = open_reports.find(p.pair);
    // Another report of the pair, or the record stored: the open one is no longer offered.
    if (open != open_reports.end() && (store || open->second != key)) {
        settle_report(open->second);
        open_reports.erase(open);
    }
    if (!store) {
        open_reports[p.pair] = key;
        return;
    }
    ctx.log.store(position, record);
}
