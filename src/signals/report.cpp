#include "signals/report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <iostream>
#include <stdexcept>

#include "core/gui_bridge.h"
#include "core/jobs.h"
#include "core/shared_state.h"
#include "core/stored_files.h"
#include "journal/signal_journal.h"
#include "market/exchange_client.h"
#include "notify/relay.h"
#include "notify/report_file.h"
#include "notify/telegram.h"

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

std::string query_tradingview(const ReportContext& ctx, const std::string& pair) {
    const int advance2 = ctx.settings.advance[2];
    if (advance2 == 0) return " ";
    std::optional<TradingViewSummary> summary;
    try {
        summary = tradingview_summary(pair, "Binance", "crypto", ctx.ta_interval);
    } catch (const std::exception& e) {
        std::cout << "Error is:" << e.what() << std::endl;
    }
    return tradingview_text(advance2, summary);
}

// The announcement lines and the send of one channel. The send answers whether the
// channel took the message.
struct ChannelSpec {
    Channel channel;
    int method;  // the delivery method it stands for
    const char* console;
    const char* stdout_line;
    bool (*send)(const Settings& s, const std::string& time_hms, const std::string& message);
};

const ChannelSpec kChannels[] = {
    {Channel::Telegram, kMethodTelegram, "*********************\nSending to telegram bot.... Please wait ...",
     "*********************\nSending telegram message.... Please wait ...",
     [](const Settings& s, const std::string&, const std::string& m) {
         return telegram(m, s.signal_chane, s.signal_token);
     }},
    {Channel::Relay, kMethodRelay, "*********************\nSending to Ruduvud Iru.... Please wait ...",
     "*********************\nSending Lumora Notification.... Please wait ...",
     [](const Settings& s, const std::string&, const std::string& m) {
         send_notification(m, s.connect_id, s.service_code);
         return true;
     }},
    {Channel::File, kMethodFile, "*********************\nRecording on Report.txt ...",
     "*********************\nRecording on Report.txt ...",
     [](const Settings&, const std::string& t, const std::string& m) {
         append_report(t, m);
         return true;
     }},
};

const ChannelSpec* channel_spec(Channel channel) {
    for (const auto& entry : kChannels)
        if (entry.channel == channel) return &entry;
    return nullptr;
}

// Announces and sends the message; true when the channel took it. No channel: false.
bool deliver(const Settings& settings, Channel channel, const std::string& time_hms, const std::string& message) {
    const ChannelSpec* entry = channel_spec(channel);
    if (!entry) return false;
    print_console(entry->console);
    print_console("Message is:  \n " + message);
    // In chained mode the file announcement goes out without its star line and without the message.
    const bool chained_file = channel == Channel::File && settings.chained != 1;
    std::cout << (chained_file ? entry->stdout_line + std::string(kStars).size() : entry->stdout_line) << '\n';
    if (!chained_file) std::cout << message << '\n';
    std::cout.flush();
    return entry->send(settings, time_hms, message);
}

// The journal entry of a report that is due; `delivered` is filled in after the send.
JournalEntry journal_entry(const ReportContext& ctx, const PairSignals& p, Channel channel,
                           const std::string& time_hms) {
    JournalEntry e;
    e.time_utc = static_cast<std::int64_t>(std::time(nullptr));
    e.local_time = time_hms;
    e.pair = p.pair;
    e.time_frame = ctx.ta_interval;
    e.mode = journal_mode(ctx.settings.chained);
    e.kind = ctx.settings.chained == 1 ? "rules" : "strategy";
    const ChannelSpec* carrier = channel_spec(channel);
    e.channel = journal_channel(carrier ? carrier->method : 0);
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

// Delivers the message and journals the report, delivered or not; a failing send
// still throws to the caller, after its entry is queued.
void deliver_and_journal(const ReportContext& ctx, const PairSignals& p, Channel channel, const std::string& time_hms,
                         const std::string& message) {
    JournalEntry entry = journal_entry(ctx, p, channel, time_hms);
    try {
        entry.delivered = deliver(ctx.settings, channel, time_hms, message);
    } catch (...) {
        journal_signal(std::move(entry));
        throw;
    }
    journal_signal(std::move(entry));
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
    if (const auto message = dispatch_message(ctx.settings, p, changed, report, time_hms))
        deliver_and_journal(ctx, p, choose_channel(ctx.settings.method, tv), time_hms, *message);
    store_signal_record(position, record);
}
