// The settings form's Telegram helpers: a test message through the channel on the
// form, and the chat ids of the chats that wrote to the bot lately. Both wait for the
// network on a thread of their own, so the window stays usable; a box shows the answer.
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <exception>

#include "notify/channels.h"
#include "notify/telegram.h"
#include "ui/myform.h"
#include "ui_form.h"

namespace {

constexpr const char* kTestTitle = "Send Test Message";
constexpr const char* kFindTitle = "Find Chat ID";

QString chat_item(const TelegramChat& c) {
    QString title = QString::fromStdString(c.title);
    if (title.isEmpty()) title = "(no name)";
    return QString("%1 (%2)   %3").arg(title, QString::fromStdString(c.type), QString::fromStdString(c.id));
}

// Adds `id` to the chat id list unless it is there already.
QString with_chat(const QString& list, const QString& id) {
    // Entries are trimmed and blank ones dropped before comparing, so "12, ,34" with "34" becomes
    // "12, 34", and with "56" it becomes "12, 34, 56".
    QStringList entries;
    for (const QString& e : list.split(',', Qt::SkipEmptyParts))
        if (!e.trimmed().isEmpty()) entries << e.trimmed();
    if (!entries.contains(id)) entries << id;
    return entries.join(", ");
}

}  // namespace

// Allows one check at a time for both buttons. `work` must finish by posting a call that clears
// delivery_check_running_ and enables the buttons again; without it, each later call would return
// at the first line.
void myform::run_delivery_check(std::function<void()> work) {
    if (delivery_check_running_) return;
    // The last thread has reported but still needs joining: assigning to a joinable std::thread
    // ends the program. With the flag clear its work is all but done, so the wait is short.
    if (delivery_check_.joinable()) delivery_check_.join();
    delivery_check_running_ = true;
    ui->pushButton_test_message->setEnabled(false);
    ui->pushButton_find_chat_id->setEnabled(false);
    delivery_check_ = std::thread(std::move(work));
}

void myform::on_click_test_message() {
    // Taken on the GUI thread and copied into the lambda, so that the worker reads no widget.
    const Settings settings = delivery_settings();
    // Becomes null when the form is destroyed. The worker only passes it on; the test is made on
    // the GUI thread.
    QPointer<myform> self(this);
    run_delivery_check([self, settings] {
        std::string text;
        // Stays false when sending throws, and also when 2 of 3 recipients were reached, so both
        // cases are shown as a warning.
        bool delivered_all = false;
        try {
            const DeliveryOutcome outcome = send_test_message(settings);
            text = test_outcome_text(outcome);
            delivered_all = outcome.delivered_count() == outcome.recipient_count();
        } catch (const std::exception& e) {
            text = e.what();
        }
        // Widgets may be used on the GUI thread only. The call is queued on qApp rather than on
        // the form, because the form may be gone by the time it runs.
        QMetaObject::invokeMethod(
            qApp,
            [self, text, delivered_all] {
                if (!self) return;
                self->delivery_check_running_ = false;
                self->ui->pushButton_test_message->setEnabled(true);
                self->ui->pushButton_find_chat_id->setEnabled(true);
                const QString shown = QString::fromStdString(text);
                if (delivered_all)
                    QMessageBox::information(self, kTestTitle, shown);
                else
                    QMessageBox::warning(self, kTestTitle, shown);
            },
            Qt::QueuedConnection);
    });
}

void myform::on_click_find_chat_id() {
    const std::string token = delivery_settings().signal_token;
    QPointer<myform> self(this);
    run_delivery_check([self, token] {
        std::vector<TelegramChat> chats;
        std::string failure;
        try {
            chats = telegram_recent_chats(token);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, chats, failure] {
                if (!self) return;
                self->delivery_check_running_ = false;
                self->ui->pushButton_test_message->setEnabled(true);
                self->ui->pushButton_find_chat_id->setEnabled(true);
                // Tested before the empty list, since a failed request leaves `chats` empty too
                // and would otherwise read as nobody having written.
                if (!failure.empty()) {
                    QMessageBox::warning(self, kFindTitle, QString::fromStdString(failure));
                    return;
                }
                if (chats.empty()) {
                    QMessageBox::information(self, kFindTitle,
                                             "No chat wrote to the bot lately. Send the bot a message (in a group: "
                                             "add the bot, then write there), then press \"Find Chat ID\" again.");
                    return;
                }
                QStringList items;
                for (const TelegramChat& c : chats) items << chat_item(c);
                bool ok = false;
                const QString picked = QInputDialog::getItem(self, kFindTitle,
                                                             "Chats that wrote to the bot lately; the chosen one is "
                                                             "added to \"Channel Chat ID\":",
                                                             items, 0, false, &ok);
                const int index = items.indexOf(picked);
                // The items stand in the order of `chats`, so the index fits both. The dialog
                // turns its own event loop, in which the form may be destroyed, hence the second
                // test of `self`.
                if (!ok || index < 0 || !self) return;
                QLineEdit* field = self->ui->signal_chane;
                // Changes the field only; the id reaches the stored record with the next
                // on_click_save.
                field->setText(with_chat(field->text(), QString::fromStdString(chats[size_t(index)].id)));
            },
            Qt::QueuedConnection);
    });
}
