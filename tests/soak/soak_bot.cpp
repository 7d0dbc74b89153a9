// The bot as main() starts it, with "Start Bot" pressed as soon as the window is up.
// Used by scripts/soak to run unattended; not part of the test suite.
//
// Two helpers for an unattended run, both outside the bot's own code:
// - every console item is also appended, with the local time, to the file named by
//   SOAK_CONSOLE_LOG (when set), one item a line, line breaks inside an item as " | ";
// - a message box left open for SOAK_BOX_SECONDS (default 3) is answered with OK, as a
//   user at the desk would, and the answer is logged there too ("box answered: ...").
//   Without it a failed source check would hold the scan job until somebody clicks.
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextStream>
#include <QTimer>
#include <cstdlib>
#include <iostream>

#include "core/platform.h"
#include "journal/signal_journal.h"
#include "ui/myform.h"
#include "ui/startup.h"
#include "ui_form.h"

namespace {

class ConsoleLog {
public:
    explicit ConsoleLog(const QString& path) : file_(path) {
        if (!path.isEmpty()) file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
    }
    void write(const QString& text) {
        if (!file_.isOpen()) return;
        QString line = text;
        line.replace('\n', " | ");
        QTextStream out(&file_);
        out << QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss.zzz") << ' ' << line << '\n';
        out.flush();
    }

private:
    QFile file_;
};

int box_seconds() {
    const char* v = std::getenv("SOAK_BOX_SECONDS");
    const int n = v ? std::atoi(v) : 3;
    return n > 0 ? n : 3;
}

}  // namespace

int main(int argc, char** argv) {
    keep_freed_memory();
    catch_termination_signals();  // SIGTERM ends the run as closing the window does
    start_signal_journal();
    QApplication app(argc, argv);
    quit_on_termination_signals(app);
    auto window = start_up(app);
    if (!window) return shut_down(std::move(window));
    const char* log_path = std::getenv("SOAK_CONSOLE_LOG");
    ConsoleLog console(log_path ? QString::fromLocal8Bit(log_path) : QString());

    QListWidget* list = window->ui->listWidget_console;
    QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, list,
                     [list, &console](const QModelIndex&, int first, int last) {
                         for (int row = first; row <= last; ++row)
                             if (auto* item = list->item(row)) console.write(item->text());
                     });

    // Open boxes and when they were first seen.
    QHash<QMessageBox*, qint64> seen;
    const qint64 wait_ms = box_seconds() * 1000LL;
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, &app, [&] {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            auto it = seen.find(box);
            if (it == seen.end()) it = seen.insert(box, now);
            if (now - it.value() < wait_ms) continue;
            const QString text = "box answered: " + box->windowTitle() + " | " + box->text();
            console.write(text);
            std::cout << "soak: " << text.toStdString() << std::endl;
            seen.erase(it);
            if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->close();
        }
        // Forget boxes that went away by themselves.
        for (auto it = seen.begin(); it != seen.end();) {
            bool open = false;
            for (QWidget* w : QApplication::topLevelWidgets()) open = open || w == it.key();
            if (open)
                ++it;
            else
                it = seen.erase(it);
        }
    });
    boxes.start(500);

    QTimer::singleShot(500, window.get(), [w = window.get()] { w->ui->pushButton_start->click(); });
    if (!termination_requested()) app.exec();
    boxes.stop();
    const int status = shut_down(std::move(window));
    termination_finished();
    return status;
}
