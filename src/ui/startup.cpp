#include "ui/startup.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <iostream>

#include "chart/chart_panel.h"
#include "chart/report_picture.h"
#include "core/console_log.h"
#include "core/gui_bridge.h"
#include "core/installation.h"
#include "core/jobs.h"
#include "core/platform.h"
#include "core/run_control.h"
#include "core/shared_state.h"
#include "core/stored_files.h"
#include "journal/signal_journal.h"
#include "market/candle_backend.h"
#include "market/market_refresh.h"
#include "notify/report_file.h"
#include "patterns/pattern_sweep.h"
#include "patterns/template_bank.h"
#include "signals/bot.h"
#include "ui/myform.h"
#include "ui/qt_bridge.h"
#include "ui_form.h"

namespace {

// A failure to write a state file must not stop start-up: say so on standard output
// and in a message box, and go on with what the program has.
template <typename Fn>
void guarded_write(const char* what, Fn fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        const std::string text = std::string("Cannot write ") + what + ": " + e.what();
        std::cout << text << std::endl;
        native_message_box("Result: ", text);
    }
}

void check_settings_file() {
    SettingsCheck outcome = SettingsCheck::Passed;
    std::string problem;
    guarded_write("the settings file", [&] { outcome = validate_settings_at_start(&problem); });
    if (outcome == SettingsCheck::ResetDamaged)
        print_console(
            "The settings file could not be read; it was kept as Saved_Credential.p.damaged and the "
            "settings were reset.");
    if (outcome == SettingsCheck::KeptUnreadable)
        print_console("The settings file could not be read (" + problem +
                      "). Saved_Credential.p was left as it is; the program goes on with the reset settings, "
                      "which \"Save Parameter\" would store in its place.");
}

// The record start-up goes on with: the stored one, or the reset record when the file
// cannot be read (`from_file` then false).
PyList read_record_or_reset(bool& from_file) {
    from_file = true;
    try {
        return read_settings_record();
    } catch (const std::exception&) {
        from_file = false;
        return reset_record();
    }
}

// What a process stopped in the middle of a write leaves behind: temporary files of
// replacements that never got their rename, and a report entry cut short.
void tidy_after_a_stop() {
    remove_stale_temporaries({kSettingsFile, kSignalLogFile, kRunMarkerFile, kStrategyFile, kReportPendingFile});
    std::string line;
    try {
        if (repair_report_file())
            line = "Report.txt ended in an entry that was cut short when the program last stopped; it was removed.";
    } catch (const std::exception& e) {
        line = std::string("Report.txt ends in an entry that was cut short and could not be removed: ") + e.what();
    }
    if (line.empty()) return;
    std::cout << line << std::endl;
    print_console(line);
}

// Every slot that holds a value of the right kind counts; a slot of the wrong kind
// keeps its reset value here and is named on the console, once, at start-up.
Settings settings_of(const PyList& record, bool report) {
    if (record.size() != kSettingsSlots) {
        std::cout << "Settings record has " << record.size() << " entries instead of 18" << std::endl;
        return Settings{};
    }
    SettingsReading reading = Settings::read_slots(record);
    if (report)
        for (const std::string& problem : reading.problems) {
            const std::string line = problem + ": the settings form does not show it; saving the settings replaces it.";
            std::cout << line << std::endl;
            print_console(line);
        }
    return std::move(reading.settings);
}

void choose_source(const PyList& record) {
    const Settings settings = settings_of(record, true);
    const CandleBackend& backend = candle_backend(settings);
    std::cout << backend.chosen_text() << std::endl;
    guarded_write("the run marker", [] { write_run_marker(); });
    backend.startup_check(settings, native_message_box);
}

void apply_style_sheet(QApplication& app) {
    QFile qss("Zuvadazo.qss");
    if (!qss.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::cout << "Zuvadazo.qss not found; using the default look." << std::endl;
        return;
    }
    app.setStyleSheet(QString::fromUtf8(qss.readAll()));
}

void bot_setup_1() {
    guarded_write("the signal log", [] { reset_signal_log(); });
    Settings settings;
    try {
        settings = settings_of(read_settings_record(), false);
    } catch (const std::exception&) {
    }
    print_console(candle_backend(settings).chosen_item());
}

// Start-up stops between its steps once a termination signal has arrived; main()
// then goes straight to shutdown. A signal that closed a start-up box lands here too.
bool stop_requested() {
    if (!termination_requested()) return false;
    std::cout << "Start-up stopped by a termination signal." << std::endl;
    return true;
}

}  // namespace

StartOptions start_options(const std::vector<std::string>& args) {
    StartOptions options;
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i] == kStartOption) options.press_start = true;
    return options;
}

std::unique_ptr<myform> start_up(QApplication& app, const StartOptions& options) {
    if (stop_requested()) return nullptr;
    set_installation(Installation::load());
    start_console_log();
    for (const auto* lines : {&installation()->problems, &installation()->hosts}) {
        for (const std::string& line : *lines) {
            std::cout << line << std::endl;
            print_console(line);
        }
    }
    keep_signal_journal_days(installation()->journal_keep_days);
    minimum_resemblance.set(65);
    reset_sweep_state();
    set_job_bodies({start_market_tab, bot, manage_pattern_AI});
    check_settings_file();
    tidy_after_a_stop();
    build_template_bank();
    guarded_write("the signal log", [] { reset_signal_log(); });
    if (stop_requested()) return nullptr;

    bool record_from_file = true;
    const PyList record = read_record_or_reset(record_from_file);
    std::cout << "result::" << masked_record_repr(record) << std::endl;
    if (record.size() == kSettingsSlots) myform::set_carried_slots(record[kSlotCred], record[kSlotReserved]);
    choose_source(record);
    if (stop_requested()) return nullptr;

    start_mode = 1;
    apply_style_sheet(app);
    auto window = std::make_unique<myform>();
    if (!record_from_file) window->load_setting(record);  // the reset record start-up goes on with
    set_gui_bridge(std::make_shared<QtBridge>(window.get()));
    install_report_picture_maker();
    window->show();

    window->connect_chart_menus();
    window->chart()->on_refresh_graph();
    bot_setup_1();
    if (options.press_start) {
        // The button's own click, once the event loop runs: the same handler and checks as a person's.
        QPushButton* start = window->ui->pushButton_start;
        QTimer::singleShot(0, start, [start] { start->click(); });
    }
    return window;
}

int shut_down(std::unique_ptr<myform> window) {
    request_shutdown();
    close_job_boxes();
    const bool ended = !window || !window->jobs() || window->jobs()->join_for(std::chrono::milliseconds(800));
    stop_signal_journal();  // what the jobs queued reaches Signals.sqlite
    if (!ended) {
        // A job is still inside a request that ignores the abort; the process must not wait for it.
        std::cout << "end" << std::endl;
        std::cout.flush();
        std::_Exit(0);
    }
    set_gui_bridge(nullptr);
    window.reset();
    return 0;
}
