#include "signals/all_pairs.h"

#include <algorithm>
#include <utility>

#include "core/gui_bridge.h"

namespace {

std::string settings_key(const ScanRunCandles& run) {
    std::string key = run.time_frame + "|";
    for (int f : run.flags) key += std::to_string(f) + ",";
    key += "|";
    for (int o : run.options) key += std::to_string(o) + ",";
    return key;
}

std::array<bool, kRuleCount> enabled_rules(const RuleFlags& flags) {
    std::array<bool, kRuleCount> enabled{};
    for (size_t k = 0; k < kRuleCount; ++k) enabled[kRuleOfFlag[k]] = flags[k] == 1;
    return enabled;
}

// Every rule of one pair, switched on or not, as the scoreboard shows them; the
// strategy of the settings' flags as the scan computed it.
void score_pair(ScannedPair& p, const ScanRunCandles& run, std::vector<ScorePool>& pools, PairScoreboards& shown,
                ScoreScratch& scratch) {
    RuleFlags every;
    every.fill(1);
    // The scan evaluated only the rules switched on; the strategy stays the scan's.
    if (run.flags != every)
        p.analysis.rules.rules = evaluate_rules(p.candles, p.analysis.indicators, every, run.options).rules;
    const auto enabled = enabled_rules(run.flags);
    pools = pools_at_score_horizons();
    shown = {p.pair, static_cast<std::int64_t>(p.candles.size()), {}};
    ScorePool::add_to_each(pools, scratch, p.candles.closes, p.analysis.rules.rules, p.analysis.rules.my_);
    for (ScorePool& pool : pools) shown.boards.push_back(pool.board(enabled, scratch));
}

}  // namespace

std::string newest_candle_name(const CandleSeries& candles, const std::string& otherwise) {
    if (!candles.exchange_rows.empty() && !candles.exchange_rows.back().empty())
        return "open " + candles.exchange_rows.back()[0];
    if (!candles.dates.empty()) return "date " + candles.dates.back();
    return otherwise;
}

std::shared_ptr<const AllPairsScores> AllPairsScorer::update(ScanRunCandles run) {
    const std::string key = settings_key(run);
    if (key != settings_key_) {
        kept_.clear();
        settings_key_ = key;
    }
    auto out = std::make_shared<AllPairsScores>();
    out->time_frame = run.time_frame;
    for (ScannedPair& p : run.pairs) {
        if (std::find(run.scan_list.begin(), run.scan_list.end(), p.pair) == run.scan_list.end()) continue;
        Kept& k = kept_[p.pair];
        if (!k.pools.empty() && !p.newest.empty() && k.newest == p.newest) continue;
        try {
            score_pair(p, run, k.pools, k.shown, scratch_);
            k.newest = p.newest;
        } catch (const std::exception&) {
            kept_.erase(p.pair);  // the scan reports what it could not analyse; nothing to show here
            continue;
        }
        ++out->rescored;
        ++scorings_;
    }
    for (auto it = kept_.begin(); it != kept_.end();)
        it = std::find(run.scan_list.begin(), run.scan_list.end(), it->first) == run.scan_list.end() ? kept_.erase(it)
                                                                                                     : std::next(it);

    const auto enabled = enabled_rules(run.flags);
    std::vector<ScorePool> pooled = pools_at_score_horizons();
    for (const std::string& pair : run.scan_list) {
        const auto at = kept_.find(pair);
        if (at == kept_.end() || at->second.pools.empty()) continue;
        out->pairs.push_back(at->second.shown);
        out->candles += at->second.shown.candles;
        for (size_t k = 0; k < pooled.size(); ++k) pooled[k].merge(at->second.pools[k]);
    }
    for (ScorePool& pool : pooled) out->pooled.push_back(pool.board(enabled, scratch_));
    out->serial = ++serial_;
    return out;
}

AllPairsJob::~AllPairsJob() {
    {
        std::lock_guard lock(m_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void AllPairsJob::hand_over(ScanRunCandles run) {
    {
        std::lock_guard lock(m_);
        // Queued, not replaced here: freeing a run's candles is the job's work.
        waiting_.push_back(std::move(run));
        if (!thread_.joinable()) thread_ = std::thread([this] { this->run(); });
    }
    wake_.notify_all();  // after the unlock: the job wakes to a free lock
}

void AllPairsJob::wait_idle() {
    std::unique_lock lock(m_);
    idle_.wait(lock, [this] { return stop_ || (waiting_.empty() && !busy_); });
}

int AllPairsJob::scorings() const {
    std::lock_guard lock(m_);
    return scorings_;
}

void AllPairsJob::run() {
    std::unique_lock lock(m_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
        if (stop_) break;
        std::vector<ScanRunCandles> runs = std::exchange(waiting_, {});
        busy_ = true;
        lock.unlock();
        // Only the newest run counts; the older ones' candles are freed here, off the scan's thread.
        std::shared_ptr<const AllPairsScores> scores = scorer_.update(std::move(runs.back()));
        runs.clear();
        if (const auto bridge = gui_bridge()) bridge->show_all_pairs(std::move(scores));
        lock.lock();
        scorings_ = scorer_.scorings();
        busy_ = false;
        idle_.notify_all();
    }
    idle_.notify_all();
}

AllPairsJob& all_pairs_job() {
    // Never destroyed: a job thread must not be joined while the process exits (Windows
    // ends every other thread first, and a join then waits for ever). The job waits on
    // its condition variable between runs; the end of the process ends it.
    static AllPairsJob* job = new AllPairsJob;
    return *job;
}
