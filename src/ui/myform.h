#pragma once
// The main window. Its methods live in files by concern:
//   myform.cpp           constructor, destructor, button wiring, captions
//   myform_start.cpp     "Start Bot", the job machinery and the scan's progress
//   myform_settings.cpp  the settings form: load, save, defaults, pair list, strategy buttons
//   myform_market.cpp    the market tab
//   myform_chart.cpp     the chart wiring (rebuild, data refresh, rescale)

#include <QMainWindow>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "core/pickle.h"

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
};

// The single main window, reached by other parts by object name.
extern myform* windowform;
