#pragma once
// The main window as start-up leaves it, with a scan job that raises a message box.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>

#include "chart/chart_panel.h"
#include "core/run_control.h"
#include "support/gui_wait.h"
#include "support/native_box.h"
#include "support/test_support.h"
#include "ui/myform.h"
#include "ui/qt_bridge.h"
#include "ui/startup.h"
#include "ui_form.h"

namespace {

constexpr const char* kText =
    "Cannot connect to Vidadiz' server .... Please check out your API information and make sure you are connected "
    "to internet";

QMessageBox* open_box() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

class JobMessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_shutdown_for_tests();
        start_mode = 1;
        form = std::make_unique<myform>();
        set_gui_bridge(std::make_shared<QtBridge>(form.get()));
        for (int i = 0; i < 300; ++i) form->ui->listWidget_console->addItem(QString("item %1").arg(i));
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        form->connect_chart_menus();  // as start-up leaves the window
        form->chart()->on_refresh_graph();
        // A box that blocks the window would also block this test in its own event loop:
        // close it after a while, so that the test fails instead of hanging.
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        });
        watchdog.start(3000);
    }

    void TearDown() override {
        watchdog.stop();
        request_shutdown();
        cancel_native_message_boxes();
        if (job.joinable()) job.join();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w)) w->close();
        set_gui_bridge(nullptr);
        form.reset();
        pump_events(50);
        reset_shutdown_for_tests();
    }

    // The scan job's thread raises the box and waits for the answer.
    void raise_box_from_a_job() {
        job = std::thread([this] {
            gui_bridge()->message_box("Result: ", kText);
            answered = true;
        });
    }

    // Closes the main window from inside the event loop; true if the loop ended with
    // it, false if it went on (and was stopped after 3 s).
    bool closing_the_window_ends_the_loop() {
        QTimer::singleShot(100, form.get(), [this] { form->close(); });
        bool forced = false;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [&] {
            forced = true;
            QApplication::quit();
        });
        limit.start(3000);
        QApplication::exec();
        limit.stop();
        return !forced;
    }

    // A click as the window system delivers it: a window blocked by a modal box never sees it.
    void click(QWidget* widget, QPoint at) {
        QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, widget->mapTo(form.get(), at));
        pump_events(50);
    }

    QTimer watchdog;
    TempWorkdir dir;
    std::unique_ptr<myform> form;
    std::thread job;
    std::atomic<bool> answered{false};
};

}  // namespace
