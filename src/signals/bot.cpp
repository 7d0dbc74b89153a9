#include "signals/bot.h"

#include "core/platform.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "core/clock.h"
#include "core/gui_bridge.h"
#include "core/installation.h"
#include "core/jobs.h"
#include "core/run_control.h"
#include "core/stored_files.h"
#include "journal/journal_view.h"
#include "market/candle_source.h"
#include "market/rate_limits.h"
#include "market/scan_fetcher.h"
#include "signals/all_pairs.h"
#include "signals/analysis.h"
#include "signals/outage.h"
#include "signals/report.h"
#include "signals/scoreboard.h"

namespace {

constexpr int kWeekCode = 7;
constexpr int kMinutesPerWeek = 10080;

FlagVector comparison_vector(const std::array<int, kRuleCount>& rules) {
    FlagVector v{};
    for (size_t k = 0; k < v.size(); ++k) v[k] = rules[kRuleOfFlag[k]];
    return v;
}

// The pairs of this run. The first run after start initialises the log and scans
// only the first pair.
std::vector<std::string> pairs_to_scan(const Settings& settings, const PyList& log, const std::string& start_hms) {
    std::vector<std::string> pairs = settings.final_pair_sym_list;
    if (!is_signal_log_start_marker(log)) return pairs;
    const std::string banner = "*********************\nBot starts at: " + start_hms + "\n*********************";
    std::cout << banner << std::endl;
    print_console(banner);
    init_signal_log(pairs.size());
    if (pairs.size() > 1) pairs.resize(1);
    return pairs;
}

// Publishes the chart series set when `pair` is the chart pair; takes the chart pair once.
void publish_chart(const std::string& pair, const CandleSeries& candles, const PairAnalysis& analysis,
                   const std::string& chart_pair) {
    if (pair != chart_pair) return;
    g_chart_series.set(chart_series(pair, candles, analysis));
    if (const auto bridge = gui_bridge()) bridge->request_chart_refresh();
}

// The scoreboard of the chart pair: every rule evaluated, switched on or not, so that
// the tab shows what a rule that is off would have done.
void publish_scoreboard(const std::string& pair, const CandleSeries& candles, const PairAnalysis& analysis,
                        const Settings& settings, const std::string& time_frame) {
    std::array<bool, kRuleCount> enabled{};
    bool all_on = true;
    for (size_t k = 0; k < kRuleCount; ++k) {
        enabled[kRuleOfFlag[k]] = settings.indicator[k] == 1;
        all_on = all_on && settings.indicator[k] == 1;
    }
    RuleFlags every_rule;
    every_rule.fill(1);
    const RuleResult all =
        all_on ? analysis.rules : evaluate_rules(candles, analysis.indicators, every_rule, settings.indicator_options);
    std::vector<std::int64_t> times(candles.size());
    const auto table = g_horizontal_table.get();
    if (table && !table->keys.empty()) {
        const std::int64_t step = static_cast<std::int64_t>(table->g_interval) * 60;
        for (size_t n = 0; n < times.size(); ++n)
            times[n] = table->keys[0] - static_cast<std::int64_t>(times.size() - 1 - n) * step;
    }
    static std::uint64_t serial = 0;
    ScoreboardSnapshot snapshot =
        make_scoreboard_snapshot(pair, time_frame, times, candles.closes, all.rules, analysis.rules.my_, enabled);
    snapshot.serial = ++serial;
    if (const auto bridge = gui_bridge())
        bridge->show_scoreboard(std::make_shared<const ScoreboardSnapshot>(std::move(snapshot)));
}

std::string current_chart_pair() {
    const auto bridge = gui_bridge();
    return bridge ? bridge->chart_pair() : std::string();
}

// The candles of a run for the all-pairs scores, and the name of the run's candle span
// for candles that do not name their newest candle themselves.
struct RunCandles {
    ScanRunCandles run;
    std::string current_span;
};

RunCandles start_run_candles(const Settings& settings, const std::string& time_frame, const TimeTable& table,
                             size_t pairs) {
    RunCandles c{{time_frame, settings.indicator, settings.indicator_options, settings.final_pair_sym_list, {}}, {}};
    c.run.pairs.reserve(pairs);
    const std::int64_t span = static_cast<std::int64_t>(table.g_interval) * 60;
    if (!table.keys.empty() && span > 0) c.current_span = "span " + std::to_string(table.keys[0] / span);
    return c;
}

// Answers whether the pair had candles. Once the pair is done, its candles and
// analysis move into `kept` for the all-pairs scores.
bool scan_pair(const CandleSource& source, const ReportContext& ctx, size_t position, const std::string& pair,
               std::optional<CandleSeries> candles, RunCandles& kept) {
    if (!candles) return false;  // every attempt failed: this pair waits for the next run
    // The sweep's report draws the pair's own candles: they travel with the closes.
    auto prices = std::make_shared<CandleSeries>();
    prices->opens = candles->opens;
    prices->highs = candles->highs;
    prices->lows = candles->lows;
    prices->closes = candles->closes;
    gg_closes.set(PatternHandOver{pair, candles->closes, std::move(prices)});
    if (!candles->closes.empty()) journal_stats().note_latest_close(pair, candles->closes.back());
    const CandleShape shape = source.backend().shape();
    require_candle_shape(*candles, shape);
    PairAnalysis analysis;
    analysis.indicators = compute_indicators(*candles, ctx.settings.indicator_options, shape);
    const std::string chart_pair = current_chart_pair();
    analysis.rules =
        evaluate_rules(*candles, analysis.indicators, ctx.settings.indicator, ctx.settings.indicator_options);
    publish_chart(pair, *candles, analysis, chart_pair);
    if (pair == chart_pair) publish_scoreboard(pair, *candles, analysis, ctx.settings, ctx.ta_interval);
    const auto rules = analysis.newest_rules();
    PairSignals signals{pair, rules, comparison_vector(rules), analysis.rules.my_strategy.back()};
    signals.candles = &*candles;
    signals.analysis = &analysis;
    report_and_dispatch(ctx, position, signals);
    const std::string newest = newest_candle_name(*candles, kept.current_span);
    kept.run.pairs.push_back({pair, newest, std::move(*candles), std::move(analysis)});
    return true;
}

// Tells the outage watch how the run went: no candles when the check failed or every
// pair's fetch did.
void watch_outage(const CandleSource& source, const Settings& settings, bool got_candles) {
    outage_watch().run_ended(got_candles, source.host(), source.last_failure(), wall_time(),
                             installation()->outage_minutes, settings);
}

// The run in progress for the window; a run that ends, whichever way, leaves `running` false.
// Only the scan job writes it; the last complete run is kept from one run to the next.
class ProgressReport {
public:
    ProgressReport(size_t total, bool first_run, const std::vector<std::string>& scan_list)
        : start_(std::chrono::steady_clock::now()) {
        ScanProgress& p = progress();
        p.running = true;
        p.done = 0;
        p.total = total;
        p.first_run = first_run;
        p.configured = scan_list.size();
        p.scan_list = scan_list;
        show();
    }
    ~ProgressReport() {
        progress().running = false;
        show();
    }
    void pair_done(size_t done) {
        progress().done = done;
        show();
    }
    // Returns the run's duration in seconds.
    double complete() {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        progress().last_end = static_cast<std::int64_t>(wall_time());
        progress().last_seconds = seconds;
        show();
        return seconds;
    }

private:
    static ScanProgress& progress() {
        static ScanProgress p;
        return p;
    }
    static void show() {
        if (const auto bridge = gui_bridge()) bridge->show_scan_progress(progress());
    }

    std::chrono::steady_clock::time_point start_;
};

std::string one_decimal(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

void report_pace(double seconds, int candle_minutes, const std::string& frame_label, const CandleSource& source,
                 std::chrono::steady_clock::time_point run_start) {
    const auto slowest = source.slowest_host();
    const auto waits = rate_limits().waits_between(run_start, limit_now().steady);
    const std::string line = pace_line(seconds, candle_minutes, frame_label, slowest.host, slowest.mean_seconds, waits);
    if (line.empty()) return;
    std::cout << line << std::endl;
    print_console(line);
}

}  // namespace

std::string pace_line(double seconds, int candle_minutes, const std::string& frame_label,
                      const std::string& slowest_host, double slowest_mean_seconds,
                      const std::vector<std::pair<std::string, double>>& waits) {
    if (seconds * 4 <= candle_minutes * 60.0) return {};
    std::string line =
        "This scan run took " + one_decimal(seconds) + " s, more than a quarter of a " + frame_label + " candle";
    std::string waited;
    for (const auto& [cause, wait] : waits)
        if (wait >= 0.05) waited += (waited.empty() ? "" : ", ") + one_decimal(wait) + " s on " + cause;
    if (!waited.empty()) line += "; waiting: " + waited;
    if (!slowest_host.empty())
        line += "; slowest host: " + slowest_host + " (" + one_decimal(slowest_mean_seconds) + " s per answer)";
    return line + ".";
}

TimeTable time_table(int code) {
    TimeTable table;
    table.g_interval = code == kWeekCode ? kMinutesPerWeek : code;
    const std::time_t now = wall_time();
    // The local wall-clock reading labelled as UTC: the chart's UTC axis then shows local time.
    const std::int64_t newest = static_cast<std::int64_t>(now) + local_utc_offset(now);
    const std::int64_t step = static_cast<std::int64_t>(table.g_interval) * 60;
    table.keys.resize(kTimeTableLength);
    for (size_t k = 0; k < kTimeTableLength; ++k) table.keys[k] = newest - static_cast<std::int64_t>(k) * step;
    return table;
}

void bot() {
    const std::string start_hms = local_time_hms();
    const Settings settings = read_settings();
    CandleSource source(settings);
    if (!source.check_candle_source()) {
        if (!shutting_down()) watch_outage(source, settings, false);
        return;
    }
    const LimitNow run_start = limit_now();
    const PyList log = read_signal_log();
    const bool first_run = is_signal_log_start_marker(log);
    const std::vector<std::string> pairs = pairs_to_scan(settings, log, start_hms);
    const TimeTable table = time_table(settings.time_frame);
    g_horizontal_table.set(table);
    // The first run's records go into the log it has just initialised.
    SignalLogWriter log_writer(first_run ? PyList(settings.final_pair_sym_list.size(), PyValue(zero_record())) : log);
    DeliveryRun delivery;
    const ReportContext ctx{settings, source.frame().ta_interval, source.exchange(), log, log_writer, delivery};
    ProgressReport progress(pairs.size(), first_run, settings.final_pair_sym_list);
    const int connections = installation()->scan_connections;
    std::unique_ptr<ScanFetcher> fetcher;
    if (connections > 1 && pairs.size() > 1 && source.requests_ready())
        fetcher = std::make_unique<ScanFetcher>(source, pairs, connections);
    RunCandles kept = start_run_candles(settings, source.frame().ta_interval, table, pairs.size());
    size_t with_candles = 0;
    for (size_t i = 0; i < pairs.size() && !shutting_down(); ++i) {
        if (scan_pair(source, ctx, i, pairs[i], fetcher ? fetcher->take(i) : source.fetch_candles(pairs[i]), kept))
            ++with_candles;
        progress.pair_done(i + 1);
    }
    if (shutting_down()) return;
    all_pairs_job().hand_over(std::move(kept.run));
    watch_outage(source, settings, pairs.empty() || with_candles > 0);
    report_pace(progress.complete(), table.g_interval, source.frame().ta_interval, source, run_start.steady);
}
