#pragma once
// The signal report of one pair, the decision whether to send it, the channel it
// goes through and the record stored in the signal log afterwards.

#include <array>
#include <limits>
#include <optional>
#include <string>

#include "core/pickle.h"
#include "core/settings.h"
#include "core/stored_files.h"
#include "signals/tradingview.h"

class ExchangeClient;
struct CandleSeries;
struct PairAnalysis;

// Values of rules R1..R16 at the newest candle (index 0 is R1).
using RuleValues = std::array<int, 16>;
// The comparison vector of the newest candle, in flag order.
using FlagVector = std::array<int, 16>;

// Reason lines of rules `first`..`last` (1-based, inclusive) that are not 0.
std::string reason_lines(const RuleValues& s, int first, int last);
// The name a report gives rule `rule` (1..16), as in its reason line; empty otherwise.
std::string rule_name(int rule);

// pair, s1..s16, "NOT".
PyList new_signal_record(const std::string& pair, const RuleValues& s);

// The entry of `log` at `position`; a position past its end holds the zero record.
PyValue stored_record(const PyList& log, size_t position);

// Shortest decimal that reads back as the same double, at least one digit after the point.
std::string shortest_decimal(double v);

// "\nAccount balance is:   <sum>  USDT"
std::string balance_line(double usdt);
// "\n Open orders are:  <printed answer>"
std::string open_orders_line(const std::string& printed_orders);

// The TradingView text for report option `advance2` (0 off, 1 all, 2 only strong ones):
// a single blank when not asked or filtered out, the empty text when the query
// failed (no summary), else "Trading View: " and the summary.
std::string tradingview_text(int advance2, const std::optional<TradingViewSummary>& summary);

std::string report_text(const std::string& pair, const std::string& ta_interval, const RuleValues& s,
                        const std::string& balance_text, const std::string& orders_text, const std::string& tv_text);

// What a pair's evaluation gives the report.
struct PairSignals {
    std::string pair;
    RuleValues rules{};       // s1..s16 at the newest candle
    FlagVector comparison{};  // ch_si of the newest candle
    int strategy_signal = 0;  // strategy signal of the newest candle
    // The pair's newest close, for the signal journal; NaN: the close the scan handed
    // over for this pair (the pattern hand-over) is taken.
    double close = std::numeric_limits<double>::quiet_NaN();
    // The pair's candles and analysis of this run, for the report's picture (null: none).
    const CandleSeries* candles = nullptr;
    const PairAnalysis* analysis = nullptr;
};

// Where the marker of a report's picture points: +1 buy, -1 sell, 0 none; `mixed` when
// the report's rules point both ways. Chained mode follows the strategy signal.
struct PictureSignal {
    int direction = 0;
    bool mixed = false;
};
PictureSignal picture_signal(const Settings& settings, const PairSignals& p);

// The newest candles a signal report's picture shows.
inline constexpr size_t kPictureCandles = 120;

// The dispatch decision: empty when nothing is sent, else the message.
std::optional<std::string> dispatch_message(const Settings& settings, const PairSignals& p, bool record_changed,
                                            const std::string& report, const std::string& time_hms);

enum class Channel { None, Relay, Telegram, File };
// The channel by the delivery method; Telegram and the relay only carry reports
// that come with a TradingView line.
Channel choose_channel(int method, const std::string& tv_text);

// What a run learnt about delivery: a channel that failed with a failure that may pass
// is not tried again in the run, nor a TradingView that gave no answer; the pairs after
// it keep their records unstored and are decided again at the next run.
struct DeliveryRun {
    bool channel_down = false;
    bool tradingview_down = false;
};

// Everything the report step needs from the scan run.
struct ReportContext {
    const Settings& settings;
    std::string ta_interval;
    ExchangeClient* exchange = nullptr;  // the run's exchange client; null with the data feed
    const PyList& log_at_start;          // the signal log as read at the start of the run
    SignalLogWriter& log;                // where the run stores its records
    DeliveryRun& run;
};

// Composes the report for the pair at `position`, sends it when it is due through the
// chosen channel and stores the pair's record, unless the report is due and was not
// delivered for a reason that may pass (the channel or TradingView failed): then the
// record stays as it was and the next run decides again. A failing exchange request
// throws, and the record is then not stored either. Every report whose fate is final
// goes to the signal journal, with its channel and whether it was delivered.
void report_and_dispatch(const ReportContext& ctx, size_t position, const PairSignals& p);
