/*
 * Runs a history download and then scores the stored candles of its span, either on a job's own
 * thread or as a command-line run that waits for that job. The download's from_ms and to_ms decide
 * which candles are scored, so scoring follows the download. One atomic flag cancels both stages.
 * The job's result belongs to its thread until finished_ is set; the command reads it only after
 * wait().
 */
#include "history/history_run.h"

#include <chrono>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "core/installation.h"
#include "core/stored_files.h"

HistoryScores score_stored_history(const HistoryRequest& request, const HistoryResult& download,
                                   const Settings& settings, double fee_percent, const std::atomic<bool>* cancel,
                                   const std::filesystem::path& store) {
    const std::string frame = time_frame(request.frame_code).exchange_interval;
    std::optional<CandleStore> opened;
    std::string problem;
    // A store that does not open is remembered, not thrown: the loader then answers nothing for
    // each pair, and the reason is put into the scores below.
    try {
        opened.emplace(store);
    } catch (const std::exception& e) {
        problem = e.what();
    }
    // The scoring calls the loader for one pair at a time, so one connection serves them all.
    const auto load = [&](const std::string& pair) -> std::optional<HistoryCandles> {
        if (!opened) return std::nullopt;
        StoredSeries stored = opened->load(pair, frame, download.from_ms, download.to_ms);
        HistoryCandles candles;
        candles.candles = std::move(stored.candles);
        candles.open_times.reserve(stored.open_times.size());
        // The store keeps milliseconds and the scoring gets seconds: 1709547900000 becomes
        // 1709547900.
        for (std::int64_t ms : stored.open_times) candles.open_times.push_back(ms / 1000);
        return candles;
    };
    HistoryScores scores = score_history(request.pairs, load, settings, fee_percent, cancel);
    if (!problem.empty())
        for (auto& p : scores.pairs)
            if (p.problem.empty() || p.problem == "no stored candles") p.problem = problem;
    return scores;
}

HistoryRunJob::HistoryRunJob(HistoryRequest request, HistoryOptions options, Settings settings, double fee_percent,
                             Hooks hooks, std::filesystem::path store) {
    // Checked on the caller's thread, so the exception leaves the constructor before a thread
    // exists.
    check_history_request(request);
    // The options now point into this object, one reason the job can be neither copied nor moved.
    options.cancel = &cancel_;
    thread_ =
        std::thread([this, request = std::move(request), options = std::move(options), settings = std::move(settings),
                     fee_percent, hooks = std::move(hooks), store = std::move(store)] {
            // An exception that left the thread function would end the program, so it becomes the
            // download's failure text. If the scoring throws, the download's counts are already in
            // result_ and stay.
            try {
                result_.download = run_history(request, options, store);
                // After a cancel during the download the scores keep their default values and the
                // scoring hook is not called.
                if (!cancel_) {
                    if (hooks.scoring) hooks.scoring();
                    result_.scores =
                        score_stored_history(request, result_.download, settings, fee_percent, &cancel_, store);
                }
            } catch (const std::exception& e) {
                result_.download.failure = e.what();
            }
            // Set after the last write to result_, so a thread that sees true also sees the whole
            // result. The finished hook runs after this and outside the try, so it must not throw.
            // It must not call wait() or destroy the job either, as a thread cannot join itself.
            finished_ = true;
            if (hooks.finished) hooks.finished();
        });
}

// Blocks until the thread has noticed the cancel and ended, because the thread uses this object's
// members to its last step.
HistoryRunJob::~HistoryRunJob() {
    cancel();
    if (thread_.joinable()) thread_.join();
}

const HistoryRunResult& HistoryRunJob::wait() {
    // The joinable test lets one thread call wait() repeatedly. The reference it answers is valid
    // as long as the job lives.
    if (thread_.joinable()) thread_.join();
    return result_;
}

bool is_history_command(const std::vector<std::string>& args) {
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i] == kHistoryOption || args[i].rfind(std::string(kHistoryOption) + "=", 0) == 0) return true;
    return false;
}

namespace {

constexpr const char* kUsage = "Usage: vidadiz-bot --history PAIRS [--frame 5m] [--days 30] [--csv FILE]";

struct HistoryArguments {
    std::string pairs, frame = "5m", days = "30";
    std::optional<std::string> csv;
};

// Reads `--name VALUE` and `--name=VALUE`; throws std::invalid_argument for anything else.
HistoryArguments read_arguments(const std::vector<std::string>& args) {
    HistoryArguments a;
    bool have_pairs = false;
    for (size_t i = 1; i < args.size(); ++i) {
        std::string name = args[i], value;
        bool inline_value = false;
        // Only the first "=" splits, so --csv=a=b.csv names the file a=b.csv.
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            inline_value = true;
        }
        if (name != "--history" && name != "--frame" && name != "--days" && name != "--csv")
            throw std::invalid_argument("Unknown argument: " + args[i]);
        if (!inline_value) {
            // A next word that starts with "--" counts as a missing value, so such a value has to
            // be written with "=". "--days -5" passes here and is refused by history_days.
            if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0)
                throw std::invalid_argument(name + " needs a value.");
            value = args[++i];
        }
        if (name == "--history") {
            a.pairs = value;
            have_pairs = true;
        } else if (name == "--frame") {
            a.frame = value;
        } else if (name == "--days") {
            a.days = value;
        } else {
            if (value.empty()) throw std::invalid_argument("--csv needs a file name.");
            a.csv = value;
        }
    }
    // have_pairs tells a missing option from an empty list; "--history=" gets past this and fails
    // in history_pairs with its own text.
    if (!have_pairs) throw std::invalid_argument("--history needs a list of pairs.");
    return a;
}

}  // namespace

Settings history_settings(std::string* problem) {
    // No saved file is a normal case: the defaults apply and problem stays untouched.
    if (!std::filesystem::exists(kSettingsFile)) return Settings{};
    try {
        return read_settings();
    } catch (const std::exception& e) {
        if (problem)
            *problem = std::string(kSettingsFile) + " could not be read (" + e.what() +
                       "): the default indicator options apply.";
        return Settings{};
    }
}

int run_history_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                        const std::function<bool()>& interrupted) {
    HistoryRequest request;
    std::optional<std::string> csv;
    try {
        const HistoryArguments a = read_arguments(args);
        request.pairs = history_pairs(a.pairs);
        request.frame_code = history_frame(a.frame).code;
        request.days = history_days(a.days);
        csv = a.csv;
    } catch (const std::invalid_argument& e) {
        err << e.what() << "\n" << kUsage << std::endl;
        return 1;
    }
    // Must come before the installation() calls below, which read what is set here.
    set_installation(Installation::load());
    for (const std::string& problem : installation()->problems) err << problem << std::endl;
    std::string settings_problem;
    const Settings settings = history_settings(&settings_problem);
    if (!settings_problem.empty()) err << settings_problem << std::endl;

    HistoryOptions options;
    options.source = history_source(settings);
    options.feed_key = settings.api_key;
    std::string last_pair;
    options.progress = [&](const HistoryProgress& p) {
        // Progress comes after every page, so a line is written only when the pair changes. The
        // calls come one at a time, so last_pair needs no lock. This thread writes nothing to err
        // until wait() returns.
        if (p.pair.empty() || p.pair == last_pair) return;
        last_pair = p.pair;
        err << "Fetching " << p.pair << " (" << p.pairs_done + 1 << " of " << p.pairs_total << ")..." << std::endl;
    };
    // The job is declared after everything its callbacks capture by reference, so its destructor
    // joins the thread while those are still alive. The finished hook is left empty because the
    // loop below polls.
    HistoryRunJob job(request, options, settings, installation()->history_fee_percent,
                      {[&] { err << "Scoring..." << std::endl; }, {}});
    while (!job.finished()) {
        if (interrupted && interrupted()) job.cancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const HistoryRunResult& run = job.wait();
    for (const std::string& line : history_summary(run.download, request)) out << line << "\n";
    if (run.download.cancelled || run.scores.cancelled) {
        err << "History run interrupted: what was stored stays in " << kCandleStoreFile << "." << std::endl;
        return 1;
    }
    // A failed download alone does not end the command: candles stored earlier can still be
    // scored.
    if (run.scores.pairs_scored == 0) {
        err << "No data: none of the pairs has candles to score for the span." << std::endl;
        return 1;
    }
    out << "\n" << history_table(run.scores) << std::flush;
    // The table is already printed, so a CSV that cannot be written costs only the file and the
    // exit status.
    if (csv) {
        try {
            write_history_csv(run.scores, *csv);
        } catch (const std::exception& e) {
            err << e.what() << std::endl;
            return 1;
        }
        out << "Scores written to " << *csv << "." << std::endl;
    }
    return 0;
}
