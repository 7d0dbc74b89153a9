#include "ui/qt_bridge.h"

#include <QApplication>
#include <QEventLoop>
#include <QListWidget>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "chart/chart_panel.h"
#include "core/installation.h"
#include "core/platform.h"
#include "core/run_control.h"
#include "core/shared_state.h"
#include "ui/engine_events.h"
#include "ui/myform.h"
#include "ui_form.h"

namespace {

// Job threads post to the application while the GUI thread may be destroying it (a
// main() that returns while a job still reports). The application's destruction runs
// its post routines first: one of them closes this gate, after the posts in flight.
std::shared_mutex g_gate;
QCoreApplication* g_gated_app = nullptr;  // where posts go; null before and after the application

void close_gate() {
    std::unique_lock lock(g_gate);
    g_gated_app = nullptr;
}

// Opens the gate for the application in being, once per application. GUI thread.
void open_gate() {
    QCoreApplication* const app = QCoreApplication::instance();
    std::unique_lock lock(g_gate);
    if (!app || g_gated_app == app) return;
    g_gated_app = app;
    qAddPostRoutine(close_gate);
}

// Where a call to the GUI thread goes from the calling thread.
enum class Route { Here, Posted, Nowhere };

// Posts `fn` to the GUI thread unless the caller is on it (Here: the caller runs it)
// or there is no application to post to, or shutdown has begun (Nowhere).
template <typename Fn>
Route post_to_gui_thread(Fn& fn) {
    std::shared_lock lock(g_gate);
    if (!g_gated_app || shutting_down()) return Route::Nowhere;
    if (QThread::currentThread() == g_gated_app->thread()) return Route::Here;
    QMetaObject::invokeMethod(g_gated_app, std::move(fn), Qt::QueuedConnection);
    return Route::Posted;
}

template <typename Fn>
void post_to_gui(Fn fn) {
    if (post_to_gui_thread(fn) == Route::Here) fn();
}

// Job boxes carry this object name, so that shutdown finds the ones still open.
constexpr const char* kJobBoxName = "job_message_box";

// The answer to one job box, handed from the GUI thread to the waiting job.
struct BoxAnswer {
    std::mutex m;
    std::condition_variable cv;
    bool given = false;

    void give() {
        {
            std::lock_guard lock(m);
            given = true;
        }
        cv.notify_all();
    }
};

void say_box_closed_itself(const std::string& title, int seconds) {
    print_console("*********************\nThe message box \"" + title + "\" had no answer for " +
                  std::to_string(seconds) + " s; it was closed as if OK had been pressed.");
}

// A box that blocks nobody: the window stays usable while the job that raised it
// waits. Closing the main window still ends the program with the box open. After
// `timeout_s` seconds (0: never) it closes itself as OK would.
QMessageBox* open_job_box(const QString& title, const QString& text, std::shared_ptr<BoxAnswer> answer, int timeout_s) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, text, QMessageBox::Ok | QMessageBox::Cancel);
    box->setObjectName(kJobBoxName);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setAttribute(Qt::WA_QuitOnClose, false);
    QObject::connect(box, &QDialog::finished, box, [answer] { answer->give(); });
    if (timeout_s > 0)
        QTimer::singleShot(std::chrono::seconds(timeout_s), box, [box, title, timeout_s] {
            say_box_closed_itself(title.toStdString(), timeout_s);
            box->done(QMessageBox::Ok);
        });
    box->show();
    box->raise();
    box->activateWindow();
    return box;
}

// Shows a job's box and waits until it is answered. A job thread waits on its own;
// the GUI thread turns its event loop meanwhile. Shutdown ends the wait either way.
void wait_for_job_box(const std::string& title, const std::string& text, int timeout_s) {
    const QString t = QString::fromStdString(title), m = QString::fromStdString(text);
    auto answer = std::make_shared<BoxAnswer>();
    auto open = [t, m, answer, timeout_s] {
        if (shutting_down())
            answer->give();
        else
            open_job_box(t, m, answer, timeout_s);
    };
    const Route route = post_to_gui_thread(open);
    if (route == Route::Nowhere) return;
    if (route == Route::Here) {
        QEventLoop loop;
        QObject::connect(open_job_box(t, m, answer, timeout_s), &QDialog::finished, &loop, &QEventLoop::quit);
        loop.exec();
        return;
    }
    std::unique_lock lock(answer->m);
    while (!answer->cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return answer->given; }))
        if (shutting_down()) return;
}

}  // namespace

void close_job_boxes() {
    platform_close_native_message_boxes();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == kJobBoxName) w->close();
}

void native_message_box(const std::string& title, const std::string& text) {
    if (platform_native_message_box(title, text) != NativeBox::None)
        return;  // the system's own box, where there is one
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(title), QString::fromStdString(text),
                    QMessageBox::Ok | QMessageBox::Cancel);
    box.exec();
}

QtBridge::QtBridge(myform* window) : window_(window) {
    open_gate();
}

void QtBridge::print_console(const std::string& text) {
    QPointer<myform> w = window_;
    const QString item = QString::fromStdString(text);
    const int keep = std::max(1, installation()->console_lines);
    post_to_gui([w, item, keep] {
        if (!w) return;
        QListWidget* list = w->ui->listWidget_console;
        list->addItem(item);
        // The newest items stay; the older ones are in Console.log.
        while (list->count() > keep) delete list->takeItem(0);
    });
}

std::string QtBridge::chart_pair() {
    return *g_chart_pair.get();
}

void QtBridge::request_chart_refresh() {
    QPointer<myform> w = window_;
    post_to_gui([w] {
        if (w && w->chart()) w->chart()->on_refresh_data_graph();
    });
}

void QtBridge::message_box(const std::string& title, const std::string& text) {
    if (shutting_down()) return;
    // One box per text: a job that raises the text of a box still open goes on without one.
    static std::mutex open_mutex;
    static std::set<std::string> open_texts;
    {
        std::lock_guard lock(open_mutex);
        if (!open_texts.insert(text).second) return;
    }
    struct Closed {
        const std::string& text;
        ~Closed() {
            std::lock_guard lock(open_mutex);
            open_texts.erase(text);
        }
    } closed{text};
    // Windows' own box blocks only the job's thread; elsewhere a box of our own that
    // leaves the window usable.
    const int timeout_s = installation()->box_timeout_seconds;
    const NativeBox native = platform_native_message_box(title, text, std::chrono::seconds(timeout_s));
    if (native == NativeBox::TimedOut) say_box_closed_itself(title, timeout_s);
    if (native != NativeBox::None) return;
    wait_for_job_box(title, text, timeout_s);
}

void QtBridge::update_market_rows(const std::vector<MarketRowUpdate>& rows) {
    QPointer<myform> w = window_;
    post_to_gui([w, rows] {
        if (w && !shutting_down()) w->apply_market_rows(rows);
    });
}

void QtBridge::show_scan_progress(const ScanProgress& progress) {
    post_to_gui([progress] { emit engine_events().scan_progress(progress); });
}

void QtBridge::show_scoreboard(std::shared_ptr<const ScoreboardSnapshot> snapshot) {
    post_to_gui([snapshot = std::move(snapshot)] { emit engine_events().scoreboard(snapshot); });
}

void QtBridge::show_all_pairs(std::shared_ptr<const AllPairsScores> scores) {
    post_to_gui([scores = std::move(scores)] { emit engine_events().all_pairs(scores); });
}

void QtBridge::show_journal(std::shared_ptr<const JournalView> view) {
    post_to_gui([view = std::move(view)] { emit engine_events().journal(view); });
}
