#pragma once
// Helpers shared by the tests: a temporary working directory, a recording GUI
// bridge and a way to run Python's pickle as the peer of the settings codec.

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/gui_bridge.h"

// Makes a fresh temporary directory the working directory for the lifetime of the
// object, and restores the previous one afterwards.
class TempWorkdir {
public:
    TempWorkdir();
    ~TempWorkdir();
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path old_, dir_;
};

// Records every bridge call. Message boxes answer at once.
class RecordingBridge : public GuiBridge {
public:
    void print_console(const std::string& text) override;
    std::string chart_pair() override;
    void request_chart_refresh() override;
    void message_box(const std::string& title, const std::string& text) override;
    void update_market_rows(const std::vector<MarketRowUpdate>& rows) override;
    void show_scan_progress(const ScanProgress& progress) override;
    void show_scoreboard(std::shared_ptr<const ScoreboardSnapshot> snapshot) override;
    void show_all_pairs(std::shared_ptr<const AllPairsScores> scores) override;
    void show_journal(std::shared_ptr<const JournalView> view) override;

    std::vector<std::string> console() const;
    std::vector<ScanProgress> progress() const;  // every one shown, in order
    std::vector<std::shared_ptr<const ScoreboardSnapshot>> scoreboards() const;
    std::vector<std::shared_ptr<const AllPairsScores>> all_pairs() const;
    std::vector<std::shared_ptr<const JournalView>> journal_views() const;
    std::vector<std::pair<std::string, std::string>> message_boxes() const;
    std::vector<std::vector<MarketRowUpdate>> market_updates() const;
    int chart_refreshes() const { return refreshes_; }
    void set_chart_pair(std::string pair);

private:
    mutable std::mutex m_;
    std::vector<std::string> console_;
    std::vector<std::pair<std::string, std::string>> boxes_;
    std::vector<std::vector<MarketRowUpdate>> market_;
    std::vector<ScanProgress> progress_;
    std::vector<std::shared_ptr<const ScoreboardSnapshot>> scoreboards_;
    std::vector<std::shared_ptr<const AllPairsScores>> all_pairs_;
    std::vector<std::shared_ptr<const JournalView>> journal_views_;
    std::string chart_pair_;
    std::atomic<int> refreshes_{0};
};

// Runs python3 with `script`; stdin gets `input`. Returns stdout; fails the test on error.
std::string run_python(const std::string& script, const std::string& input = "");

// Bytes of a file, or throws.
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

// A text as the report file holds it: every line break in the system's own form.
std::string in_report_file(const std::string& text);
