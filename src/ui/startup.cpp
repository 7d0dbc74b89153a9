#include "ui/startup.h"

#include <QApplication>
#include <QFile>
#include <chrono>
#include <iostream>

#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <csignal>
#endif

#include "chart/chart_panel.h"
#include "core/gui_bridge.h"
#include "core/installation.h"
#include "core/jobs.h"
#include "core/run_control.h"
#include "core/shared_state.h"
#include "core/stored_files.h"
#include "market/candle_source.h"
#include "market/market_tab.h"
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
    guarded_write("the settings file", [&] { outcome = validate_settings_at_start(); });
    if (outcome == SettingsCheck::ResetDamaged)
        print_console(
            "The settings file could not be read; it was kept as Saved_Credential.p.damaged and the "
            "settings were reset.");
}

PyList read_record_or_reset() {
    try {
        return read_settings_record();
    } catch (const std::exception&) {
        return reset_record();
    }
}

int choose_source(const PyList& record) {
    Settings settings;
    try {
        settings = Settings::from_record(record);
    } catch (const std::exception& e) {
        std::cout << e.what() << std::endl;
    }
    const int broker = settings.broker();
    std::cout << (broker == 1 ? "Binance Broker Has Been Chosen" : "Lumora Server Has Been Chosen") << std::endl;
    guarded_write("the run marker", [] { write_run_marker(); });
    if (broker == 1) return startup_probe(settings, native_message_box);
    std::cout << "2-Connecting to lumora client ...." << std::endl;
    return broker;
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
        settings = read_settings();
    } catch (const std::exception&) {
    }
    print_console(settings.broker() == 1 ? "Binance Broker Has Been Chosen" : "Lumora datafeed Has Been Chosen");
}

}  // namespace

std::unique_ptr<myform> start_up(QApplication& app) {
    set_installation(Installation::load());
    minimum_resemblance.set(65);
    reset_sweep_state();
    set_job_bodies({start_market_tab, bot, manage_pattern_AI});
    check_settings_file();
    build_template_bank();
    guarded_write("the signal log", [] { reset_signal_log(); });

    const PyList record = read_record_or_reset();
    std::cout << "result::" << masked_record_repr(record) << std::endl;
    if (record.size() == kSettingsSlots) myform::set_carried_slots(record[kSlotCred], record[kSlotReserved]);
    choose_source(record);

    start_mode = 1;
    apply_style_sheet(app);
    auto window = std::make_unique<myform>();
    set_gui_bridge(std::make_shared<QtBridge>(window.get()));
    window->show();

    window->connect_chart_menus();
    window->chart()->on_refresh_graph();
    bot_setup_1();
    return window;
}

int shut_down(std::unique_ptr<myform> window) {
    request_shutdown();
    const bool ended = !window || !window->jobs() || window->jobs()->join_for(std::chrono::milliseconds(800));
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

#ifndef _WIN32
namespace {
int g_signal_fds[2] = {-1, -1};

void on_termination_signal(int) {
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signal_fds[0], &c, 1);
}
}  // namespace

void quit_on_termination_signals(QApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signal_fds) != 0) return;
    auto* notifier = new QSocketNotifier(g_signal_fds[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        notifier->setEnabled(false);
        char c;
        [[maybe_unused]] const auto n = ::read(g_signal_fds[1], &c, 1);
        QApplication::closeAllWindows();
        QApplication::quit();
    });
    struct sigaction sa {};
    sa.sa_handler = on_termination_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}
#else
void quit_on_termination_signals(QApplication&) {}
#endif
