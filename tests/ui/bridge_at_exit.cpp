// The application ends while job threads still report through the window's bridge:
// what they report before the end reaches the GUI thread, what they report during and
// after it goes nowhere, and nothing touches the application that is gone. Each round
// makes an application of its own, hence a main() of its own.

#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "ui/engine_events.h"
#include "ui/qt_bridge.h"

namespace {

TEST(BridgeAtExit, JobsReportingWhileTheApplicationEndsTouchNothing) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        int argc = 1;
        char name[] = "bridge_at_exit";
        char* argv[] = {name, nullptr};
        auto app = std::make_unique<QApplication>(argc, argv);
        auto bridge = std::make_shared<QtBridge>(nullptr);
        int shown = 0;
        QObject receiver;
        QObject::connect(&engine_events(), &EngineEvents::scan_progress, &receiver, [&] { ++shown; });

        std::atomic<bool> stop{false};
        std::atomic<int> reported{0};
        std::vector<std::thread> jobs;
        for (int j = 0; j < 2; ++j)
            jobs.emplace_back([&] {
                while (!stop) {
                    bridge->show_scan_progress({});
                    ++reported;
                }
            });
        while (reported < 200) std::this_thread::yield();
        while (shown == 0) QCoreApplication::processEvents();

        app.reset();  // while both jobs report
        const int at_end = reported;
        while (reported < at_end + 200) std::this_thread::yield();
        stop = true;
        for (std::thread& t : jobs) t.join();
        EXPECT_GT(shown, 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR") && !qEnvironmentVariableIsEmpty("ZB_FONT_DIR"))
        qputenv("QT_QPA_FONTDIR", qgetenv("ZB_FONT_DIR"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
