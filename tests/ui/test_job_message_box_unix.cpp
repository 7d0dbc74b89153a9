// A message box raised by a job (the failed source check of a scan run) blocks only
// that job: the window stays usable while the box is open, the job goes on once the
// box is answered, and shutdown closes the box and releases the job. Here the box is
// the program's own; on Windows it is the system's (test_job_message_box_win.cpp).
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>

#include "core/installation.h"
#include "qcustomplot.h"
#include "ui/job_box_fixture.h"

namespace {

TEST_F(JobMessageBoxTest, TheWindowStaysUsableWhileTheJobWaitsForTheAnswer) {
    raise_box_from_a_job();
    ASSERT_TRUE(wait_until([] { return open_box() != nullptr; }, 2000));
    QPointer<QMessageBox> box = open_box();
    EXPECT_EQ(box->windowTitle(), "Result: ");
    EXPECT_EQ(box->text(), kText);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Tabs switch.
    auto* tabs = form->ui->tabWidget_2;
    ASSERT_EQ(tabs->currentIndex(), 1);
    click(tabs->tabBar(), tabs->tabBar()->tabRect(0).center());
    EXPECT_EQ(tabs->currentIndex(), 0) << "the tabs did not switch";

    // The console scrolls (a click into the scroll bar below its handle).
    QScrollBar* scroll = form->ui->listWidget_console->verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 0);
    ASSERT_EQ(scroll->value(), 0);
    click(scroll, QPoint(scroll->width() / 2, scroll->height() * 3 / 4));
    EXPECT_GT(scroll->value(), 0) << "the console did not scroll";

    // The chart pans.
    click(tabs->tabBar(), tabs->tabBar()->tabRect(1).center());
    ASSERT_EQ(tabs->currentIndex(), 1);
    auto* plot = form->ui->widget;
    const QCPRange before = plot->xAxis->range();
    const QPoint from = plot->mapTo(form.get(), plot->axisRect()->rect().center());
    QTest::mousePress(form->windowHandle(), Qt::LeftButton, {}, from);
    QTest::mouseMove(form->windowHandle(), from + QPoint(-40, 0));
    QTest::mouseMove(form->windowHandle(), from + QPoint(-120, 0));
    QTest::mouseRelease(form->windowHandle(), Qt::LeftButton, {}, from + QPoint(-120, 0));
    pump_events(50);
    EXPECT_GT(plot->xAxis->range().lower, before.lower) << "the chart did not pan";

    // All the while the job waits; the answer releases it.
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(answered);
    QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
    EXPECT_TRUE(wait_until([this] { return answered.load(); }, 1000));
    EXPECT_TRUE(!box || !box->isVisible());
}

TEST_F(JobMessageBoxTest, ShutdownClosesTheBoxAndReleasesTheJob) {
    raise_box_from_a_job();
    ASSERT_TRUE(wait_until([] { return open_box() != nullptr; }, 2000));
    QPointer<QMessageBox> box = open_box();
    form->close();
    EXPECT_EQ(shut_down(std::move(form)), 0);
    EXPECT_TRUE(wait_until([this] { return answered.load(); }, 500));
    EXPECT_TRUE(!box || !box->isVisible());
}

// A job run on the GUI thread (a first run) waits for its box with the event loop
// turning: the window is not blocked, and the call returns once the box is answered.
TEST_F(JobMessageBoxTest, ABoxRaisedOnTheGuiThreadBlocksNeitherTheWindowNorTheLoop) {
    bool window_free = false;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    QTimer::singleShot(300, [&] {
        QMessageBox* box = open_box();
        if (!box) return;
        auto* tabs = form->ui->tabWidget_2;
        click(tabs->tabBar(), tabs->tabBar()->tabRect(0).center());
        window_free = QApplication::activeModalWidget() == nullptr && tabs->currentIndex() == 0;
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    gui_bridge()->message_box("Result: ", kText);
    EXPECT_TRUE(window_free);
    EXPECT_GE(ticks, 5);
    EXPECT_EQ(open_box(), nullptr);
}

// Under the shipped style sheet the box is big enough for its whole text.
TEST_F(JobMessageBoxTest, TheBoxShowsItsWholeTextUnderTheShippedStyleSheet) {
    QFile qss(QString(ZB_SOURCE_DIR) + "/assets/Zuvadazo.qss");
    ASSERT_TRUE(qss.open(QIODevice::ReadOnly | QIODevice::Text));
    qApp->setStyleSheet(QString::fromUtf8(qss.readAll()));
    raise_box_from_a_job();
    ASSERT_TRUE(wait_until([] { return open_box() != nullptr; }, 2000));
    pump_events(100);
    auto* label = open_box()->findChild<QLabel*>("qt_msgbox_label");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), kText);
    const bool fits = label->wordWrap() ? label->height() >= label->heightForWidth(label->width())
                                        : label->width() >= label->sizeHint().width();
    EXPECT_TRUE(fits) << "the box cuts its text: label " << label->width() << "x" << label->height() << ", text "
                      << label->sizeHint().width() << "x" << label->sizeHint().height();
    qApp->setStyleSheet(QString());
}

// The box is no window the program waits for: closing the main window ends the event
// loop while the box is still open.
TEST_F(JobMessageBoxTest, ClosingTheWindowEndsTheEventLoopWithTheBoxOpen) {
    raise_box_from_a_job();
    ASSERT_TRUE(wait_until([] { return open_box() != nullptr; }, 2000));
    EXPECT_TRUE(closing_the_window_ends_the_loop()) << "the event loop went on after the main window was closed";
    EXPECT_EQ(shut_down(std::move(form)), 0);
    EXPECT_TRUE(wait_until([this] { return answered.load(); }, 500));
}

}  // namespace

// Nobody answers: the box closes itself after [ui] box_timeout_seconds as OK would, the
// console says so, and the job goes on. A second box of the same text does not open
// while the first is up: its job goes on at once.
TEST_F(JobMessageBoxTest, ABoxNobodyAnswersClosesItselfAndIsNotRaisedTwice) {
    Installation inst;
    inst.box_timeout_seconds = 1;
    set_installation(inst);
    raise_box_from_a_job();
    ASSERT_TRUE(wait_until([] { return open_box() != nullptr; }, 2000));
    std::atomic<bool> second_returned{false};
    std::thread second([&] {
        gui_bridge()->message_box("Result: ", kText);
        second_returned = true;
    });
    EXPECT_TRUE(wait_until([&] { return second_returned.load(); }, 1000));
    second.join();
    int boxes = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w) && w->isVisible()) ++boxes;
    EXPECT_EQ(boxes, 1);
    EXPECT_FALSE(answered);
    EXPECT_TRUE(wait_until([this] { return answered.load(); }, 4000));
    EXPECT_EQ(open_box(), nullptr);
    pump_events(50);
    const auto* console = form->ui->listWidget_console;
    EXPECT_EQ(console->item(console->count() - 1)->text().toStdString(),
              "*********************\nThe message box \"Result: \" had no answer for 1 s; it was closed as if OK had "
              "been pressed.");
    set_installation(Installation{});
}

// The console keeps the newest [ui] console_lines items.
TEST_F(JobMessageBoxTest, TheConsoleKeepsItsNewestItems) {
    Installation inst;
    inst.console_lines = 100;
    set_installation(inst);
    for (int i = 0; i < 250; ++i) print_console("line " + std::to_string(i));
    pump_events(50);
    const auto* console = form->ui->listWidget_console;
    ASSERT_EQ(console->count(), 100);
    EXPECT_EQ(console->item(0)->text(), "line 150");
    EXPECT_EQ(console->item(99)->text(), "line 249");
    set_installation(Installation{});
}
