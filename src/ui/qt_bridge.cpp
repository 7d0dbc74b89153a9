#include "ui/qt_bridge.h"

#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QThread>
#include <chrono>
#include <future>

#include "chart/chart_panel.h"
#include "core/run_control.h"
#include "ui/myform.h"
#include "ui_form.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

bool on_gui_thread() {
    return qApp && QThread::currentThread() == qApp->thread();
}

// Runs `fn` on the GUI thread and returns its result; `fallback` when shutdown comes first.
template <typename T, typename Fn>
T run_on_gui(Fn fn, T fallback) {
    if (!qApp || shutting_down()) return fallback;
    if (on_gui_thread()) return fn();
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> result = promise->get_future();
    QMetaObject::invokeMethod(
        qApp,
        [promise, fn] {
            try {
                promise->set_value(fn());
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        },
        Qt::QueuedConnection);
    // The event loop may end before it runs the call: never wait past shutdown.
    while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (shutting_down()) return fallback;
    return result.get();
}

template <typename Fn>
void post_to_gui(Fn fn) {
    if (!qApp || shutting_down()) return;
    if (on_gui_thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(qApp, fn, Qt::QueuedConnection);
}

}  // namespace

void native_message_box(const std::string& title, const std::string& text) {
#ifdef _WIN32
    const std::wstring t = QString::fromStdString(title).toStdWString();
    const std::wstring m = QString::fromStdString(text).toStdWString();
    MessageBoxW(nullptr, m.c_str(), t.c_str(), MB_OKCANCEL);
#else
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(title), QString::fromStdString(text),
                    QMessageBox::Ok | QMessageBox::Cancel);
    box.exec();
#endif
}

QtBridge::QtBridge(myform* window) : window_(window) {}

void QtBridge::print_console(const std::string& text) {
    QPointer<myform> w = window_;
    const QString item = QString::fromStdString(text);
    post_to_gui([w, item] {
        if (w) w->ui->listWidget_console->addItem(item);
    });
}

std::string QtBridge::chart_pair() {
    QPointer<myform> w = window_;
    return run_on_gui<std::string>(
        [w] { return w ? w->ui->chart_comboBox_1->currentText().toStdString() : std::string(); }, std::string());
}

void QtBridge::request_chart_refresh() {
    QPointer<myform> w = window_;
    post_to_gui([w] {
        if (w && w->chart()) w->chart()->on_refresh_data_graph();
    });
}

bool QtBridge::pattern_snapshot(const std::vector<SnapshotPoint>& points, const std::string& file) {
    QPointer<myform> w = window_;
    const QString path = QString::fromStdString(file);
    return run_on_gui<bool>([w, points, path] { return w && w->chart() && w->chart()->get_pic_matrix(points, path); },
                            false);
}

void QtBridge::message_box(const std::string& title, const std::string& text) {
#ifdef _WIN32
    if (!shutting_down()) native_message_box(title, text);  // a native box may block any thread
#else
    run_on_gui<bool>(
        [title, text] {
            native_message_box(title, text);
            return true;
        },
        false);
#endif
}

void QtBridge::update_market_rows(const std::vector<MarketRowUpdate>& rows) {
    QPointer<myform> w = window_;
    post_to_gui([w, rows] {
        if (w && !shutting_down()) w->apply_market_rows(rows);
    });
}
