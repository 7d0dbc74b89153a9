#pragma once
// The main window. Its methods live in files by concern:
//   myform.cpp           constructor, destructor, button wiring, captions
//   myform_start.cpp     "Start Bot", the job machinery and the scan's progress
//   myform_settings.cpp  the settings form: load, save, defaults, pair list, strategy buttons
//   myform_market.cpp    the market tab
//   myform_chart.cpp     the chart wiring (rebuild, data refresh, rescale)
//   myform_telegram.cpp  "Send Test Message" and "Find Chat ID"

#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/pickle.h"
#include "core/settings.h"

namespace Ui {
class MainWindow;
}
class JobScheduler;
class ChartPanel;
class QLabel;
class ScoreboardTab;
struct MarketRowUpdate;
struct ScanProgress;

class myform : public QMainWindow {
    Q_OBJECT

public:
    explicit myform(QWidget* parent = nullptr);
    ~myform() override;

    Ui::MainWindow* ui;

    // ---- settings form (myform_settings.cpp)
    void load_setting(const PyList& record);
    void on_click_save();
    void on_click_Set_Default();
    // Rebuilds the chart pair menu and the indicator menus from the form; returns the pair list.
    std::vector<std::string> set_chart_comboBox();
    static QString sym_correction(const QString& text);
    void on_click_save_strategy();
    void on_click_load_strategy();
    // The delivery slots as the form shows them now, saved or not (an empty token field
    // gives what a save would store).
    Settings delivery_settings() const;

    // ---- the Telegram helpers of the settings form (myform_telegram.cpp)
    // "Send Test Message": the test message through the channel on the form, off the
    // GUI thread; a box says what came back.
    void on_click_test_message();
    // "Find Chat ID": the chats that wrote to the bot lately, to pick one for the chat id list.
    void on_click_find_chat_id();
    // Whether one of the two is still waiting for its answer.
    bool delivery_check_running() const { return delivery_check_running_; }
    // Slots 4 and 16 as read at program start; every save writes them back.
    static void set_carried_slots(const PyValue& cred, const PyValue& reserved);

    // ---- "Start Bot" (myform_start.cpp)
    void on_click_start();
    JobScheduler* jobs() const { return jobs_.get(); }
    // The status bar's account of the scan runs, as the scan last handed it over.
    QLabel* scan_progress_label() const { return scan_progress_; }
    void show_scan_progress(const ScanProgress& progress);

    // ---- market tab (myform_market.cpp)
    void fill_market_table();
    void set_table_text(int row, int column, const QString& text);
    void set_table_icon(int row, int column, const QString& coin);
    void apply_market_rows(const std::vector<MarketRowUpdate>& rows);

    // ---- chart (myform_chart.cpp)
    ChartPanel* chart() const { return chart_.get(); }
    // Redraws the chart whenever a chart menu's text changes; start-up calls it once.
    void connect_chart_menus();

    // ---- scoreboard tab (scoreboard_tab.cpp)
    ScoreboardTab* scoreboard() const { return scoreboard_; }

private:
    ScoreboardTab* scoreboard_ = nullptr;  // owned by its tab widget
    QLabel* scan_progress_ = nullptr;      // owned by the status bar
    void lay_out_scan_progress();
    std::unique_ptr<ScanProgress> progress_;  // the last progress shown
    std::unique_ptr<JobScheduler> jobs_;
    std::unique_ptr<ChartPanel> chart_;
    // The network work of the Telegram helpers; one at a time, joined before the next.
    void run_delivery_check(std::function<void()> work);
    std::thread delivery_check_;
    bool delivery_check_running_ = false;
};

// The single main window, reached by other parts by object name.
extern myform* windowform;
