/*
 * Scores the rules and the strategy over the stored candles of many pairs, then writes the result
 * as CSV or as a text table. score_history lets a few threads take pairs from a shared counter;
 * each thread scores into its own pools, which are merged once all threads have joined.
 * follow_trades separately plays the strategy's signals as trades with a fee. A pair with empty
 * boards counts as not scored throughout, and its problem text then says why. The text functions
 * at the end only read the finished HistoryScores.
 */
#include "signals/history_score.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/stored_files.h"
#include "indicators/indicator_set.h"
#include "signals/analysis.h"

namespace {

// Stands for a share that does not exist: number() shows it as a dash and csv_number() as an empty
// field.
constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();
// Pairs scored at once. Each holds one pair's candles, indicators and rules (about
// 350 bytes a candle), so more would cost memory for little on the machines we run on.
constexpr unsigned kMostThreads = 4;

// follow_trades divides one close by another and compounds the ratios, so a zero, negative or
// non-finite close would spoil every value after it.
bool usable(double close) {
    return std::isfinite(close) && close > 0;
}

// The rules switched on in the settings, in rule order.
std::array<bool, kRuleCount> enabled_rules(const Settings& settings) {
    std::array<bool, kRuleCount> enabled{};
    // Flags are in the settings' order; kRuleOfFlag gives the rule each one belongs to, so the
    // result is indexed by rule. A flag with a value other than 1 counts as off.
    for (size_t k = 0; k < kRuleCount; ++k) enabled[kRuleOfFlag[k]] = settings.indicator[k] == 1;
    return enabled;
}

// What one thread keeps from pair to pair: the pooled scores, and what the pair in hand
// needs (its pools, indicators, rules and scratch), whose memory the next pair uses
// again: a year of candles asks for tens of megabytes a pair.
struct ThreadPools {
    // Both lists have one pool per score horizon in the same order; score_pair merges them by
    // index and relies on that.
    std::vector<ScorePool> pooled = pools_at_score_horizons(ChangePrecision::Compact),
                           pair = pools_at_score_horizons(ChangePrecision::Compact);
    ScoreScratch scratch;
    IndicatorSet indicators;
    RuleResult rules;
};

// Every rule and the strategy of `settings` over one pair's candles, scored into the
// pair's boards and added to the thread's pooled scores.
void score_pair(PairScores& out, const HistoryCandles& h, const Settings& settings, double fee_percent,
                ThreadPools& pools) {
    const CandleSeries& c = h.candles;
    require_candle_shape(c, CandleShape::Sequences);
    // Open times are optional, but when given there must be one per candle. The exception becomes
    // the pair's problem text in score_history, and the other pairs go on.
    if (!h.open_times.empty() && h.open_times.size() != c.size())
        throw std::invalid_argument("the candles have " + std::to_string(c.size()) + " closes and " +
                                    std::to_string(h.open_times.size()) + " open times");
    // All rules are evaluated, also those switched off, so that the boards show what a rule that
    // is off would have done.
    RuleFlags every;
    every.fill(1);
    compute_indicators(c, settings.indicator_options, CandleShape::Sequences, pools.indicators);
    RuleResult& all = pools.rules;
    evaluate_rules(c, pools.indicators, every, settings.indicator_options, all);
    // The strategy must follow only the rules switched on. With every flag at 1 the state just
    // computed is already the right one; otherwise it is derived again from the same rule results
    // with the user's flags.
    const SignalSeries state = settings.indicator == every ? all.my_ : strategy_state(all.rules, settings.indicator);
    const auto enabled = enabled_rules(settings);
    // The pair's pools still hold the previous pair's changes, which would otherwise be counted
    // again here and in the merge below.
    for (ScorePool& pool : pools.pair) pool.clear();
    ScorePool::add_to_each(pools.pair, pools.scratch, c.closes, all.rules, state, h.open_times);
    for (size_t k = 0; k < pools.pair.size(); ++k) {
        out.boards.push_back(pools.pair[k].board(enabled, pools.scratch));
        pools.pooled[k].merge(pools.pair[k]);
    }
    // Uses the same state as the boards, so trades and scores describe one strategy.
    out.strategy = follow_trades(c.closes, state, fee_percent);
}

// Combines the pairs' trades: counts are added, the mean is weighted by trades, the total is
// averaged over the scored pairs and the drawdown is the worst single one. For example, 2 trades
// with a mean of 3 % and 1 trade with a mean of 0 % give (2 * 3 + 1 * 0) / 3 = 2 %.
StrategyTrades pool_trades(const std::vector<PairScores>& pairs) {
    StrategyTrades t;
    double sum = 0, totals = 0;
    int scored = 0;
    for (const PairScores& p : pairs) {
        if (p.boards.empty()) continue;
        ++scored;
        t.trades += p.strategy.trades;
        t.won += p.strategy.won;
        if (p.strategy.trades > 0) sum += p.strategy.mean_change * p.strategy.trades;
        // A scored pair without trades still counts in the average, as money that lay idle in it.
        totals += p.strategy.total_change;
        t.max_drawdown = std::max(t.max_drawdown, p.strategy.max_drawdown);
    }
    if (t.trades > 0) t.mean_change = sum / t.trades;
    if (scored > 0) t.total_change = totals / scored;
    return t;
}

// Numbers written the same in every locale.
std::string number(double v, int decimals) {
    if (std::isnan(v)) return "-";
    char buf[64];
    // to_chars ignores the locale and reports text that does not fit the buffer through ec, which
    // then also gives a dash.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return ec == std::errc() ? std::string(buf, end) : "-";
}

std::string csv_number(double v) {
    // NaN and infinities become an empty field, so a reader of the file meets only numbers or
    // nothing.
    if (!std::isfinite(v)) return "";
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 10);
    return ec == std::errc() ? std::string(buf, end) : "";
}

std::string csv_field(const std::string& text) {
    // Quotes are added only where a comma, a quote or a line break would split the field. Inside
    // them each quote is doubled: 5" wide becomes "5"" wide".
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '"') out += '"';
        out += ch;
    }
    return out + "\"";
}

void csv_line(std::string& out, const std::vector<std::string>& fields) {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += ',';
        out += csv_field(fields[i]);
    }
    out += "\r\n";
}

// Appends nine fields, in the order of the nine names history_csv writes for each side; change
// both together.
void add_direction(std::vector<std::string>& f, const DirectionScore& d) {
    const ShareInterval ci = d.hit_interval();
    for (int n : {d.count, d.scored, d.hits, d.flats}) f.push_back(std::to_string(n));
    for (double v : {d.hit_share(), ci.low, ci.high, d.mean_change, d.median_change}) f.push_back(csv_number(v));
}

void csv_rows(std::string& out, const std::string& pair, const std::vector<Scoreboard>& boards,
              const StrategyTrades& trades) {
    for (const Scoreboard& b : boards) {
        std::vector<const SeriesScore*> rows;
        for (const SeriesScore& s : b.rows) rows.push_back(&s);
        // The baseline follows the rules as an ordinary row, through pointers, so no score is
        // copied.
        rows.push_back(&b.baseline);
        for (const SeriesScore* s : rows) {
            std::vector<std::string> f{pair, std::to_string(b.horizon), s->name, s->enabled ? "1" : "0"};
            add_direction(f, s->buys);
            add_direction(f, s->sells);
            // Trades belong to the strategy alone and are found by the row's name. They do not
            // depend on the horizon, so the same figures repeat on the strategy's row of each
            // board.
            if (s->name == "Strategy") {
                f.push_back(std::to_string(trades.trades));
                for (double v : {trades.won_share(), trades.mean_change, trades.total_change, trades.max_drawdown})
                    f.push_back(csv_number(v));
            } else {
                // Five blanks match the trade count and the four numbers above, keeping all rows
                // at the header's 28 columns: 4 + 9 + 9 + 5 + 1.
                f.insert(f.end(), 5, "");
            }
            // The problem column stays empty for pairs that were scored.
            f.push_back("");
            csv_line(out, f);
        }
    }
}

std::string padded(const std::string& text, size_t width, bool right) {
    // Longer text is never cut; it pushes the rest of its line to the right. The width counts
    // bytes.
    if (text.size() >= width) return text;
    const std::string pad(width - text.size(), ' ');
    return right ? pad + text : text + pad;
}

// "53.2 [48.1, 58.2]" or "-".
std::string share_text(const DirectionScore& d) {
    const double share = d.hit_share();
    if (std::isnan(share)) return "-";
    const ShareInterval ci = d.hit_interval();
    return number(share, 1) + " [" + number(ci.low, 1) + ", " + number(ci.high, 1) + "]";
}

void table_block(std::string& out, const Scoreboard& b) {
    // The board's last row and the baseline go on top, the other rows follow in order. The board
    // must have at least one row, as back() has no meaning on an empty vector.
    std::vector<const SeriesScore*> rows{&b.rows.back(), &b.baseline};
    for (size_t r = 0; r + 1 < b.rows.size(); ++r) rows.push_back(&b.rows[r]);
    size_t name_width = 4;
    // The 6 is the length of " (off)", which is appended to names of rules that are off; the
    // starting 4 is the length of "Rule".
    for (const SeriesScore* s : rows) name_width = std::max(name_width, s->name.size() + (s->enabled ? 0 : 6));
    struct Column {
        const char* title;
        size_t width;
    };
    static const Column columns[] = {{"Buys", 9},     {"Up % [95 %]", 20}, {"Mean %", 9},
                                     {"Median %", 9}, {"Sells", 9},        {"Down % [95 %]", 20},
                                     {"Mean %", 9},   {"Median %", 9},     {"Flat", 9}};
    out += "\n" + std::to_string(b.horizon) + (b.horizon == 1 ? " candle" : " candles") + " ahead\n";
    out += padded("Rule", name_width, false);
    for (const Column& c : columns) out += "  " + padded(c.title, c.width, true);
    out += '\n';
    for (const SeriesScore* s : rows) {
        const bool baseline = s == &b.baseline;
        // One cell per entry of columns, in the same order; the loop below indexes both by the
        // size of columns.
        const std::string cells[] = {std::to_string(s->buys.count),
                                     share_text(s->buys),
                                     number(s->buys.mean_change, 3),
                                     number(s->buys.median_change, 3),
                                     std::to_string(s->sells.count),
                                     share_text(s->sells),
                                     number(s->sells.mean_change, 3),
                                     number(s->sells.median_change, 3),
                                     std::to_string(baseline ? s->buys.flats : s->buys.flats + s->sells.flats)};
        out += padded(s->name + (s->enabled ? "" : " (off)"), name_width, false);
        for (size_t c = 0; c < std::size(columns); ++c) out += "  " + padded(cells[c], columns[c].width, true);
        out += '\n';
    }
}

}  // namespace

double StrategyTrades::won_share() const {
    return trades > 0 ? 100.0 * won / trades : kNoValue;
}

StrategyTrades follow_trades(const std::vector<double>& closes, const SignalSeries& strategy, double fee_percent) {
    StrategyTrades t;
    const double keep = 1.0 - fee_percent / 100.0;
    double money = 1.0, peak = 1.0, before_entry = 1.0, sum = 0;
    bool in = false;
    size_t last = closes.size();  // the latest usable candle
    auto close_trade = [&] {
        money *= keep;
        // Measured from the money before the buying fee, so a trade is won only if it earned both
        // fees back.
        const double change = (money / before_entry - 1.0) * 100.0;
        ++t.trades;
        t.won += change > 0;
        sum += change;
        in = false;
    };
    auto note_curve = [&] {
        // The peak starts at 1.0, so a loss or fee in the first trade already counts as drawdown.
        peak = std::max(peak, money);
        t.max_drawdown = std::max(t.max_drawdown, (peak - money) / peak * 100.0);
    };
    for (size_t i = 0; i < closes.size(); ++i) {
        // Unusable candles are passed over with their signals; the next usable close is compared
        // with the last usable one, so the move across the gap is kept.
        if (!usable(closes[i])) continue;
        // The holding is revalued before the signal is looked at, so a sale on this candle gets
        // this candle's close and a purchase gains nothing from the move that led to it.
        if (in && last < closes.size()) money *= closes[i] / closes[last];
        last = i;
        const int v = i > 0 && i < strategy.size() ? strategy[i] : 0;
        // Only a change to a new nonzero value acts: in 0, 1, 1, -1 the buy is at the second
        // candle and the sell at the fourth. The first candle has none before it and never trades.
        const bool marker = v != 0 && v != strategy[i - 1];
        if (marker && v > 0 && !in) {
            before_entry = money;
            money *= keep;
            in = true;
        } else if (marker && v < 0 && in) {
            close_trade();
        }
        note_curve();
    }
    // A trade still open at the end is closed at the last usable close, fee included, so that its
    // result is counted.
    if (in) {
        close_trade();
        note_curve();
    }
    if (t.trades > 0) t.mean_change = sum / t.trades;
    // The total compounds from trade to trade, unlike the mean, which is a plain average of the
    // changes.
    t.total_change = (money - 1.0) * 100.0;
    return t;
}

HistoryScores score_history(const std::vector<std::string>& pairs,
                            const std::function<std::optional<HistoryCandles>(const std::string& pair)>& load,
                            const Settings& settings, double fee_percent, const std::atomic<bool>* cancel) {
    HistoryScores out;
    out.fee_percent = fee_percent;
    // Sized before the threads start, so the vector never moves and each thread writes only to the
    // elements it took.
    out.pairs.resize(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) out.pairs[i].pair = pairs[i];
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // The smallest of cores, kMostThreads and pairs, but at least 1: 8 cores and 3 pairs give 3
    // threads, and no pairs give 1. hardware_concurrency may answer 0, hence the max above.
    const size_t threads = std::max<size_t>(1, std::min<size_t>({cores, kMostThreads, pairs.size()}));
    std::vector<ThreadPools> pools(threads);
    std::atomic<size_t> next{0};
    std::mutex load_mutex;
    auto cancelled = [cancel] { return cancel && cancel->load(); };

    auto work = [&](size_t thread) {
        for (;;) {
            // Checked between pairs only; a pair already begun is finished and kept.
            if (cancelled()) return;
            // The atomic increment gives each index to exactly one thread, and a slow pair does
            // not hold up the others.
            const size_t i = next++;
            if (i >= pairs.size()) return;
            PairScores& p = out.pairs[i];
            std::optional<HistoryCandles> h;
            try {
                std::lock_guard lock(load_mutex);  // the loader need not be safe for two threads
                h = load(pairs[i]);
            } catch (const std::exception& e) {
                p.problem = e.what();
                continue;
            }
            if (!h || h->candles.closes.empty()) {
                p.problem = "no stored candles";
                continue;
            }
            p.candles = static_cast<std::int64_t>(h->candles.size());
            if (!h->open_times.empty()) {
                p.first_open = h->open_times.front();
                p.last_open = h->open_times.back();
            }
            try {
                score_pair(p, *h, settings, fee_percent, pools[thread]);
            } catch (const std::exception& e) {
                // Boards may be partly filled when the exception comes; clearing them marks the
                // pair as not scored.
                p.boards.clear();
                p.strategy = {};
                p.problem = e.what();
            }
        }
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work, t);
    // The calling thread works as thread 0, so only threads - 1 helpers are started.
    work(0);
    for (std::thread& t : helpers) t.join();

    for (size_t t = 1; t < threads; ++t) {
        for (size_t k = 0; k < kScoreHorizons.size(); ++k) pools[0].pooled[k].merge(pools[t].pooled[k]);
        // Releases this thread's buffers as soon as they are merged, before the boards are built.
        pools[t] = {};
    }
    const auto enabled = enabled_rules(settings);
    for (ScorePool& pool : pools[0].pooled) out.pooled.push_back(pool.board(enabled, pools[0].scratch));
    for (PairScores& p : out.pairs) {
        if (!p.boards.empty()) {
            ++out.pairs_scored;
            out.candles += p.candles;
        } else if (p.problem.empty()) {
            // Neither boards nor a problem means no thread took the pair. The flag is therefore
            // set only if cancelling left a pair out.
            p.problem = "cancelled";
            out.cancelled = true;
        }
    }
    out.pooled_strategy = pool_trades(out.pairs);
    return out;
}

std::string history_csv(const HistoryScores& scores) {
    std::string out;
    std::vector<std::string> header{"pair", "horizon", "series", "enabled"};
    for (const char* side : {"buy", "sell"})
        for (const char* field : {"signals", "scored", "hits", "flats", "hit_percent", "hit_low95", "hit_high95",
                                  "mean_percent", "median_percent"})
            header.push_back(std::string(side) + "_" + field);
    for (const char* field :
         {"trades", "won_percent", "trade_mean_percent", "total_percent", "max_drawdown_percent", "problem"})
        header.push_back(field);
    csv_line(out, header);
    csv_rows(out, "All pairs", scores.pooled, scores.pooled_strategy);
    for (const PairScores& p : scores.pairs) {
        if (p.boards.empty()) {
            // One row with just the name and the reason, padded to the header's width so that the
            // problem lands in the last column.
            std::vector<std::string> f(header.size());
            f[0] = p.pair;
            f.back() = p.problem;
            csv_line(out, f);
            continue;
        }
        csv_rows(out, p.pair, p.boards, p.strategy);
    }
    return out;
}

void write_history_csv(const HistoryScores& scores, const std::filesystem::path& file) {
    try {
        // Failures are thrown on with the file's name added, so that the message can be shown as
        // it is.
        atomic_write_file(file, history_csv(scores), false, false);
    } catch (const std::exception& e) {
        throw std::runtime_error("Cannot write " + file.string() + ": " + e.what());
    }
}

std::string strategy_trades_text(const StrategyTrades& t, double fee_percent, bool pooled) {
    return "Strategy trades: " + std::to_string(t.trades) + ", won " + number(t.won_share(), 1) + " %, mean " +
           number(t.mean_change, 3) + " % a trade, total " + number(t.total_change, 2) + " %" +
           (pooled ? " (the same money in each pair)" : "") + ", largest drawdown " + number(t.max_drawdown, 2) + " %" +
           (pooled ? " (of the pair that fell furthest)" : "") + "; fee " + number(fee_percent, 3) +
           " % on each buy and sell";
}

std::string history_table(const HistoryScores& s) {
    std::string out = "History scores: " + std::to_string(s.pairs_scored) + " of " + std::to_string(s.pairs.size()) +
                      (s.pairs.size() == 1 ? " pair" : " pairs") + ", " + std::to_string(s.candles) +
                      " candles, every pair pooled" + (s.cancelled ? " (cancelled before the end)" : "") + "\n";
    out += strategy_trades_text(s.pooled_strategy, s.fee_percent, true) + "\n";
    out +=
        "Shares: buys followed by a higher close, sells by a lower one, flat ones aside, with their 95 % "
        "interval; \"All candles\" is the line a rule must beat.\n";
    // Only the pooled boards are printed; single pairs appear below only when they were not
    // scored.
    for (const Scoreboard& b : s.pooled) table_block(out, b);
    std::string missing;
    for (const PairScores& p : s.pairs)
        if (p.boards.empty()) missing += (missing.empty() ? "" : "; ") + p.pair + ": " + p.problem;
    if (!missing.empty()) out += "\nNot scored: " + missing + "\n";
    return out;
}
