// On Windows a job's message box is the system's own, shown on the job's thread with
// no owner: the window stays usable while it is open, the answer releases the job, and
// shutdown closes the box and releases the job.
#include <QTabBar>
#include <QTabWidget>

#include "ui/job_box_fixture.h"

namespace {

// Under Wine a closed box takes up to two seconds to go; the limits below allow for it.
bool box_is_open() {
    return !open_native_message_boxes().empty();
}

TEST_F(JobMessageBoxTest, TheWindowStaysUsableWhileTheJobWaitsForTheAnswer) {
    raise_box_from_a_job();
    ASSERT_TRUE(wait_until(box_is_open, 5000));
    EXPECT_EQ(open_native_message_boxes(), std::vector<std::string>{kText});
    EXPECT_EQ(open_box(), nullptr) << "the program's own box was shown as well";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    auto* tabs = form->ui->tabWidget_2;
    ASSERT_EQ(tabs->currentIndex(), 1);
    click(tabs->tabBar(), tabs->tabBar()->tabRect(0).center());
    EXPECT_EQ(tabs->currentIndex(), 0) << "the tabs did not switch";

    EXPECT_FALSE(answered);
    cancel_native_message_boxes();
    EXPECT_TRUE(wait_until([this] { return answered.load(); }, 8000));
    EXPECT_TRUE(wait_until([] { return !box_is_open(); }, 8000));
}

TEST_F(JobMessageBoxTest, ShutdownClosesTheBoxAndReleasesTheJob) {
    raise_box_from_a_job();
    ASSERT_TRUE(wait_until(box_is_open, 5000));
    form->close();
    EXPECT_EQ(shut_down(std::move(form)), 0);
    EXPECT_TRUE(wait_until([this] { return answered.load(); }, 8000));
    EXPECT_TRUE(wait_until([] { return !box_is_open(); }, 8000));
}

// The box is no window the program waits for: closing the main window ends the event
// loop while the box is still open.
TEST_F(JobMessageBoxTest, ClosingTheWindowEndsTheEventLoopWithTheBoxOpen) {
    raise_box_from_a_job();
    ASSERT_TRUE(wait_until(box_is_open, 5000));
    EXPECT_TRUE(closing_the_window_ends_the_loop()) << "the event loop went on after the main window was closed";
    EXPECT_TRUE(box_is_open());
    EXPECT_EQ(shut_down(std::move(form)), 0);
    EXPECT_TRUE(wait_until([this] { return answered.load(); }, 8000));
}

}  // namespace
