#pragma once
// A history run as the window and the command line both make it: the download into
// the candle store, then the scoring of what the store holds for the span asked.
//
//   HistoryRequest req{history_pairs("ETHUSDT,BTCUSDT"), history_frame("5m").code, 365};
//   const HistoryResult got = run_history(req, options);
//   const HistoryScores scores = score_stored_history(req, got, settings, fee, &cancel);
//
// `vidadiz-bot --history PAIRS [--frame 5m] [--days 30] [--csv FILE]` runs both without
// a window, prints how the download went and the pooled table, and answers the exit status.

#include <atomic>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "history/history_job.h"
#include "signals/history_score.h"

inline constexpr const char* kHistoryOption = "--history";

// Scores the stored candles of the request's pairs with open times in the span the
// download asked for (`download.from_ms` .. `download.to_ms`). Reads `store` with a
// connection of its own.
HistoryScores score_stored_history(const HistoryRequest& request, const HistoryResult& download,
                                   const Settings& settings, double fee_percent,
                                   const std::atomic<bool>* cancel = nullptr,
                                   const std::filesystem::path& store = kCandleStoreFile);

// What one run gives: how the download went and the scores of the span.
struct HistoryRunResult {
    HistoryResult download;
    HistoryScores scores;
};

// Downloads (run_history) and then scores what the store holds (score_stored_history)
// on a thread of its own; `options.progress` and the hooks are called on that thread.
// A cancel given in the options is replaced by the job's own. The request is checked at
// construction (std::invalid_argument with the text to show, see check_history_request).
class HistoryRunJob {
public:
    struct Hooks {
        std::function<void()> scoring;   // the download has ended and the scoring starts
        std::function<void()> finished;  // the result is ready (the last thing the thread does)
    };
    HistoryRunJob(HistoryRequest request, HistoryOptions options, Settings settings, double fee_percent,
                  Hooks hooks = {}, std::filesystem::path store = kCandleStoreFile);
    ~HistoryRunJob();  // cancels and waits for the end
    HistoryRunJob(const HistoryRunJob&) = delete;
    HistoryRunJob& operator=(const HistoryRunJob&) = delete;

    // Stops at the next moment that allows it; what was stored stays, and what was
    // scored by then is the result.
    void cancel() { cancel_ = true; }
    bool finished() const { return finished_; }
    // Waits for the end and answers the result.
    const HistoryRunResult& wait();

private:
    std::atomic<bool> cancel_{false}, finished_{false};
    HistoryRunResult result_;
    std::thread thread_;
};

// The settings a history run scores with: the saved ones (candle source, indicator
// options), or the form's defaults when there are none; `problem` says why a saved file
// that is there could not be used.
Settings history_settings(std::string* problem = nullptr);

// Whether the program's arguments (the program's name first) ask for a history run.
bool is_history_command(const std::vector<std::string>& args);

// Runs the history command of `args` in the working directory: installation.ini for the
// addresses and the fee, Saved_Credential.p (when there is one) for the candle source
// and the indicator options. Prints the download's lines and the pooled table to `out`,
// progress and problems to `err`. Answers 0 when some pair was scored; 1, with a line
// that says why, on arguments that do not fit, when no pair has candles for the span,
// or when the CSV file cannot be written. `interrupted` is asked a few times a second;
// when it answers true the run stops and keeps what it stored.
int run_history_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                        const std::function<bool()>& interrupted = {});
