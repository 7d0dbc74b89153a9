#pragma once
// The scoreboard of every pair of the scan list, pooled and pair by pair, from the
// candles each scan run fetched anyway. The scan hands a run's candles and analyses
// over whole (moved, nothing copied or computed on its thread); a job thread scores a
// pair again only when its newest candle changed, pools every pair's changes through
// the scoreboard's own ScorePool, and hands the result to the window through the GUI
// bridge.
//
//   scan thread:  run.pairs.push_back({pair, newest_candle_name(candles), std::move(candles), std::move(analysis)});
//                 all_pairs_job().hand_over(std::move(run));
//   job thread:   gui_bridge()->show_all_pairs(scores)

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/candles.h"
#include "core/settings.h"
#include "signals/analysis.h"
#include "signals/scoreboard.h"

struct PairScoreboards {
    std::string pair;
    std::int64_t candles = 0;
    std::vector<Scoreboard> boards;  // one per kScoreHorizons entry
};

// What the tab's "All pairs" scope and its pair scopes show.
struct AllPairsScores {
    std::string time_frame;              // as the reports name it
    std::vector<PairScoreboards> pairs;  // in scan-list order, each pair that had candles
    std::vector<Scoreboard> pooled;      // one per kScoreHorizons entry, every pair's signals together
    std::int64_t candles = 0;            // of all the pairs
    int rescored = 0;                    // pairs scored anew for this result (the others had no new candle)
    std::uint64_t serial = 0;            // counts up with every result
};

// One pair of a scan run, as the scan hands it over.
struct ScannedPair {
    std::string pair;
    std::string newest;  // names the pair's newest candle; the pair is scored again only when it changes
    CandleSeries candles;
    PairAnalysis analysis;  // indicators, the rules of the settings' flags, the strategy
};

// A scan run's candles: the pairs it reached, with what they were analysed with.
struct ScanRunCandles {
    std::string time_frame;
    RuleFlags flags{};
    IndicatorOptions options{};
    std::vector<std::string> scan_list;  // the pairs of the run's settings
    std::vector<ScannedPair> pairs;
};

// What names the newest candle of `candles`: its open time from the exchange's row or
// the feed's date; `otherwise` (the scan's own name for the current candle span) when
// the candles carry neither.
std::string newest_candle_name(const CandleSeries& candles, const std::string& otherwise);

// Keeps every pair's scores from one run to the next and scores what is new. Not
// thread-safe: the job's thread alone uses its scorer.
class AllPairsScorer {
public:
    // The scores after `run`: pairs with a new candle (or every pair, when the time
    // frame, the options or the flags changed) are scored again, pairs the run did not
    // reach keep their last scores, pairs no longer in the scan list are dropped.
    std::shared_ptr<const AllPairsScores> update(ScanRunCandles run);
    // Pairs scored so far.
    int scorings() const { return scorings_; }

private:
    struct Kept {
        std::string newest;
        PairScoreboards shown;
        std::vector<ScorePool> pools;  // one per horizon
    };
    std::string settings_key_;
    std::map<std::string, Kept> kept_;
    ScoreScratch scratch_;
    std::uint64_t serial_ = 0;
    int scorings_ = 0;
};

class AllPairsJob {
public:
    AllPairsJob() = default;
    ~AllPairsJob();
    AllPairsJob(const AllPairsJob&) = delete;
    AllPairsJob& operator=(const AllPairsJob&) = delete;

    // Takes a run's candles and returns at once; the job scores them on its own thread
    // (started by the first run). Of the runs waiting when the job gets to them, only
    // the newest is scored.
    void hand_over(ScanRunCandles run);
    // Waits until every run handed over has been scored and handed on (tests, benchmarks).
    void wait_idle();
    // Pairs scored so far.
    int scorings() const;

private:
    void run();

    mutable std::mutex m_;
    std::condition_variable wake_, idle_;
    std::vector<ScanRunCandles> waiting_;
    bool busy_ = false, stop_ = false;
    int scorings_ = 0;
    AllPairsScorer scorer_;
    std::thread thread_;
};

// The program's one all-pairs job; it lives as long as the process.
AllPairsJob& all_pairs_job();
