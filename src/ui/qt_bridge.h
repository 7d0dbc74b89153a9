#pragma once
// The window's side of the GUI bridge: every call from a job thread is handed to
// the GUI thread; calls made on the GUI thread run directly. Once shutdown has
// begun, nothing touches the window any more.

#include <QPointer>

#include "core/gui_bridge.h"

class myform;

class QtBridge : public GuiBridge {
public:
    // The calls that write to the window need `window`; the values the engine hands
    // over reach every widget that shows them (ui/engine_events.h), window or none.
    // Made on the GUI thread, once the application exists.
    explicit QtBridge(myform* window);

    void print_console(const std::string& text) override;
    std::string chart_pair() override;
    void request_chart_refresh() override;
    void message_box(const std::string& title, const std::string& text) override;
    void update_market_rows(const std::vector<MarketRowUpdate>& rows) override;
    void show_scan_progress(const ScanProgress& progress) override;
    void show_scoreboard(std::shared_ptr<const ScoreboardSnapshot> snapshot) override;
    void show_all_pairs(std::shared_ptr<const AllPairsScores> scores) override;
    void show_journal(std::shared_ptr<const JournalView> view) override;

private:
    QPointer<myform> window_;
};

// The native message box of the platform (no owner window, buttons OK and Cancel),
// usable before the main window exists. Must be called on the GUI thread off Windows,
// where it is application-modal: start-up uses it, the jobs do not.
void native_message_box(const std::string& title, const std::string& text);

// Closes the job boxes still open, which releases the jobs waiting on them. Shutdown
// calls it on the GUI thread. Off Windows a job box (message_box above) is a window of
// its own that blocks only the job: the main window stays usable while it is open.
void close_job_boxes();
