#pragma once
// The only way the engine reaches the window. The Qt side implements it with calls
// queued to the GUI thread (and reads what the window publishes, such as the chart
// pair, without them); tests implement it with a recorder. Every method may be called
// from any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One market-table row update: the row's price, 24-hour low and 24-hour high texts.
struct MarketRowUpdate {
    int row = 0;
    std::string price, low, high;
};

// Where the scan runs stand.
struct ScanProgress {
    bool running = false;
    size_t done = 0, total = 0;            // pairs of the run in progress (or of the last one)
    std::int64_t last_end = 0;             // local end time of the last complete run (seconds since 1970; 0: none yet)
    double last_seconds = 0;               // its duration
    bool first_run = false;                // the run in progress (or the last one) is the first after start,
                                           // which scans only the first pair
    size_t configured = 0;                 // pairs in the scan list of that run
    std::vector<std::string> scan_list{};  // the pairs of that run's saved settings
};

// Made by the engine and handed over whole; the bridge passes them on without looking
// inside (signals/scoreboard.h, signals/all_pairs.h, journal/journal_view.h).
struct ScoreboardSnapshot;
struct AllPairsScores;
struct JournalView;

class GuiBridge {
public:
    virtual ~GuiBridge() = default;

    // Appends one console item. Returns at once; items of one thread keep their order.
    virtual void print_console(const std::string& text) = 0;

    // The current text of the chart pair menu chart_comboBox_1, as the window published
    // it; returns at once, whatever the GUI thread is doing.
    virtual std::string chart_pair() = 0;

    // Asks the GUI thread to redraw the chart from the published chart series set.
    virtual void request_chart_refresh() = 0;

    // Native message box (title, text; buttons OK and Cancel). Blocks the calling thread only.
    virtual void message_box(const std::string& title, const std::string& text) = 0;

    // Writes the given market rows as one update.
    virtual void update_market_rows(const std::vector<MarketRowUpdate>& rows) = 0;

    // Shows where the scan runs stand: at the start and end of a run and after each pair.
    virtual void show_scan_progress(const ScanProgress& progress) = 0;

    // Shows the scoreboard of the chart pair, made by a run that reached it.
    virtual void show_scoreboard(std::shared_ptr<const ScoreboardSnapshot> snapshot) = 0;

    // Shows the scores of every pair of the scan list, pooled and pair by pair, made on
    // a job thread after a scan run.
    virtual void show_all_pairs(std::shared_ptr<const AllPairsScores> scores) = 0;

    // Shows the journal's newest signals with the change since each.
    virtual void show_journal(std::shared_ptr<const JournalView> view) = 0;
};

// Installs the bridge in force (nullptr removes it). Items printed while no bridge
// is installed are kept and handed to the next bridge installed.
void set_gui_bridge(std::shared_ptr<GuiBridge> bridge);
std::shared_ptr<GuiBridge> gui_bridge();

// Writes one console item, from any thread.
void print_console(const std::string& text);
