// Start-up in-process with settings files that are not what the form writes: slots of
// the wrong kind, keys of non-ASCII characters, a file that cannot be read. The
// exchange refuses the address, so a probe fails at once and its message box is answered.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/run_control.h"
#include "core/stored_files.h"
#include "fakes/fake_feed.h"
#include "market/candle_source.h"
#include "support/native_box.h"
#include "support/test_support.h"
#include "ui/myform.h"
#include "ui/startup.h"
#include "ui_form.h"

namespace fs = std::filesystem;

namespace {

// Python's literal of a record as the form would write it, with the given changes.
const char* kRecord =
    "r=['sec', 0, 60, 3, 2, [True, False, False, False, False, False, '', '', '', '', ''], [0]*16, [0, 0, 1], "
    "[7, 14, 20, 14, 30, 70, 10, 10, 14, 14, 12, 26, 9, 4, 6, 9, 50, 14, 80, 10], 'pass', '', 'chat-7', 'tok', "
    "'code', 'id-9', ['ETHUSDT'], 0, [False]*10]\n";

class StartupSettings : public ::testing::Test {
protected:
    void SetUp() override {
        // The exchange refuses this address: the probe fails with an answer, which clears the key.
        refusing_exchange_.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
            res.status = 451;
            res.set_content(R"({"code":0,"msg":"Service unavailable from a restricted location."})",
                            "application/json");
        });
        refusing_exchange_.start();
        std::ofstream("installation.ini") << "[lumora]\nbase_url=" << LoopbackHttp::refused_url()
                                          << "\n[kucoin]\nbase_url=" << LoopbackHttp::refused_url()
                                          << "\n[binance]\nbase_url=" << refusing_exchange_.base_url() << "\n";
        reset_shutdown_for_tests();
        QObject::connect(&answer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxes.push_back(box->text().toStdString());
                box->accept();
            }
        });
        answer_.start(5);
        // The system's own box (Windows) runs its own loop, where no timer of ours
        // fires: a thread answers it.
        native_answerer_ = std::thread([this] {
            while (!stop_answering_) {
                for (const std::string& text : answer_native_message_boxes()) {
                    std::lock_guard lock(native_mutex_);
                    native_boxes_.push_back(text);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }

    void TearDown() override {
        stop_answering_ = true;
        native_answerer_.join();
        if (window) {
            window->close();
            shut_down(std::move(window));
        }
        reset_shutdown_for_tests();
    }

    void write_record(const std::string& changes) {
        run_python("import pickle\n" + std::string(kRecord) + changes +
                   "pickle.dump(r, open('Saved_Credential.p','wb'), protocol=4)\n");
    }

    // Runs start-up; returns its standard output.
    std::string start() {
        testing::internal::CaptureStdout();
        window = start_up(*qApp);
        std::lock_guard lock(native_mutex_);
        boxes.insert(boxes.end(), native_boxes_.begin(), native_boxes_.end());
        native_boxes_.clear();
        return testing::internal::GetCapturedStdout();
    }

    std::vector<std::string> console() const {
        std::vector<std::string> items;
        QApplication::processEvents();
        for (int i = 0; i < window->ui->listWidget_console->count(); ++i)
            items.push_back(window->ui->listWidget_console->item(i)->text().toStdString());
        return items;
    }
    int console_count(const std::string& needle) const {
        int n = 0;
        for (const auto& item : console()) n += item.find(needle) != std::string::npos;
        return n;
    }
    std::string stored_repr() const {
        return run_python("import pickle,sys\nsys.stdout.write(repr(pickle.load(open('Saved_Credential.p','rb'))))");
    }
    QLineEdit* edit(const char* name) const { return window->findChild<QLineEdit*>(name); }
    bool checked(const char* name) const { return window->findChild<QAbstractButton*>(name)->isChecked(); }

    TempWorkdir wd;
    LoopbackHttp refusing_exchange_;
    QTimer answer_;
    std::thread native_answerer_;
    std::atomic<bool> stop_answering_{false};
    std::mutex native_mutex_;
    std::vector<std::string> native_boxes_;
    std::vector<std::string> boxes;
    std::unique_ptr<myform> window;
};

// Slot 2 holds the text '5': the source still follows slot 10, the probe runs and its
// failure clears slot 10 alone, the form shows every other slot, and the console
// names slot 2 once.
TEST_F(StartupSettings, WrongKindInOneSlotKeepsTheRestOfTheRecordInForce) {
    write_record("r[2]='5'\nr[10]='k'*45\n");
    const std::string expected_after =
        run_python(std::string("import sys\n") + kRecord + "r[2]='5'\nsys.stdout.write(repr(r))");
    const std::string out = start();
    EXPECT_NE(out.find("Binance Broker Has Been Chosen"), std::string::npos) << out;
    EXPECT_NE(out.find("1-Connecting to client ...."), std::string::npos) << out;
    EXPECT_EQ(out.find("Lumora Server Has Been Chosen"), std::string::npos) << out;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], kStartupProbeFailedText);
    EXPECT_EQ(stored_repr(), expected_after);  // slot 10 cleared, slot 2 as it was

    EXPECT_EQ(console_count("slot 2 (time_frame)"), 1);
    EXPECT_EQ(console_count("Settings slot"), 1);
    EXPECT_EQ(console_count("Lumora datafeed Has Been Chosen"), 1);
    EXPECT_EQ(edit("signal_chane")->text(), "chat-7");
    EXPECT_EQ(edit("General_Connect_ID")->text(), "id-9");
    EXPECT_EQ(edit("General_api_key")->text(), "");
    EXPECT_TRUE(checked("signal_via_file"));
    EXPECT_TRUE(checked("signal_chained_signal"));
    EXPECT_FALSE(checked("symbols_BTCUSDT"));
    EXPECT_EQ(window->ui->symbols_time_frame->currentText(), "5 min");  // the form's own choice stays
    for (const auto& item : console()) EXPECT_EQ(item.find("kkkkk"), std::string::npos) << item;
}

// 21 non-ASCII characters are 42 bytes but 21 characters: the data feed, no probe.
TEST_F(StartupSettings, KeyOfNonAsciiCharactersIsCountedInCharacters) {
    write_record("r[10]='\\u00e9'*21\n");
    const std::string before = read_file(kSettingsFile);
    const std::string out = start();
    EXPECT_NE(out.find("Lumora Server Has Been Chosen"), std::string::npos) << out;
    EXPECT_EQ(out.find("1-Connecting to client"), std::string::npos) << out;
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(read_file(kSettingsFile), before);
    EXPECT_EQ(edit("General_api_key")->text(), QString(21, QChar(0xe9)));
}

// An installation.ini that would send the feed key over plain HTTP to another computer:
// refused, said once at start beside the hosts the file names, and start-up goes on.
TEST_F(StartupSettings, PlainHttpAddressForCredentialsIsRefusedAndOtherHostsAreNamedOnce) {
    std::ofstream("installation.ini") << "[lumora]\nbase_url=http://feed.example.net\n[kucoin]\nbase_url="
                                      << LoopbackHttp::refused_url() << "\n";
    write_record("r[10]='\\u00e9'*21\n");  // a feed key: no probe at start
    const std::string out = start();
    const std::string refused = "installation.ini: [lumora] base_url = http://feed.example.net is refused: ";
    EXPECT_NE(out.find(refused), std::string::npos) << out;
    EXPECT_EQ(console_count(refused), 1);
    EXPECT_EQ(console_count("installation.ini: KuCoin requests go to 127.0.0.1:"), 1);
    EXPECT_EQ(console_count(" requests go to "), 1);
    EXPECT_NE(out.find("Lumora Server Has Been Chosen"), std::string::npos) << out;
}

// A settings file that cannot be read and cannot be copied stays; the console and
// standard output say so, and start-up goes on with the reset record.
TEST_F(StartupSettings, UnreadableSettingsFileIsLeftAndTheResetRecordIsUsed) {
    fs::create_directories(std::string(kSettingsFile) + "/inside");  // a folder in its place
    const std::string out = start();
    EXPECT_NE(out.find("Leaving Saved_Credential.p as it is"), std::string::npos) << out;
    EXPECT_NE(out.find("Lumora Server Has Been Chosen"), std::string::npos) << out;
    EXPECT_TRUE(fs::is_directory(std::string(kSettingsFile) + "/inside"));
    EXPECT_FALSE(fs::exists(kSettingsDamagedFile));
    EXPECT_EQ(console_count("The settings file could not be read ("), 1);
    EXPECT_EQ(console_count("was left as it is"), 1);
    EXPECT_EQ(console_count("kept as Saved_Credential.p.damaged"), 0);
    // The form shows the reset record.
    EXPECT_TRUE(checked("symbols_ETCUSDT"));
    EXPECT_TRUE(checked("signal_via_telegram"));
    EXPECT_FALSE(checked("pattern_Head_and_Shoulder"));
    EXPECT_EQ(edit("indicator_options_ema1")->text(), "04-06-09");
}

}  // namespace
