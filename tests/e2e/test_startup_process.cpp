// The program as a user starts it: a process in an empty working directory, stopped
// the way a desktop session stops it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Result of one run. The status is the raw value from waitpid, so it has to go through WIFEXITED
// and WEXITSTATUS before it can be compared with an exit code.
struct BotRun {
    int status = -1;
    std::chrono::milliseconds stop_time{0};
    std::string out;
};

// Starts the bot in the current directory, waits until start-up has written the run
// marker and the window had a moment, then sends SIGTERM and waits for the exit.
BotRun start_and_stop() {
    const std::string binary = std::string(ZB_BUILD_DIR) + "/app/vidadiz-bot";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Opened with O_TRUNC and shared by descriptors 1 and 2, so the text read back later holds
        // standard output and error output of this run alone.
        const int fd = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    BotRun run;
    // At most 300 waits of 50 ms, about 15 s. Running out of time is not reported here: the signal
    // is sent anyway and the caller's checks decide.
    for (int i = 0; i < 300 && !fs::exists("_start_.p"); ++i) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(1500ms);
    const auto t0 = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    int status = 0;
    // Polls for about 2 s (200 times 10 ms). After the last pass the process is killed and reaped,
    // so a hang ends as a status for which WIFEXITED is false instead of blocking the test.
    for (int i = 0; i < 200; ++i) {
        // With WNOHANG, waitpid returns 0 while the child still runs; only its pid means that
        // status has been filled in.
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        std::this_thread::sleep_for(10ms);
        if (i == 199) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }
    run.stop_time = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    run.status = status;
    // Read only after the child has been reaped, when it can write no more.
    run.out = read_file("stdout.txt");
    return run;
}

TEST(StartupProcess, EmptyDirectoryGetsTheStartFiles) {
    TempWorkdir wd;
    const BotRun run = start_and_stop();
    // Must hold before the exit code is read: WEXITSTATUS means nothing for a process ended by a
    // signal.
    ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.out;
    EXPECT_LT(run.stop_time, 1000ms);
    EXPECT_NE(run.out.find("Initial files DO NOT pass the requirements...Let's reset them all..."), std::string::npos);
    EXPECT_NE(run.out.find("Lumora Server Has Been Chosen"), std::string::npos);
    EXPECT_NE(run.out.find("\nend\n"), std::string::npos) << run.out;
    // Python itself loads the three files, and print puts each on its own line, hence the closing
    // [0] and 0 in the expected text.
    const std::string files = run_python(
        "import pickle,sys\n"
        "for f in ('Saved_Credential.p','Log.p','_start_.p'): print(repr(pickle.load(open(f,'rb'))))\n");
    EXPECT_EQ(files,
              "['', 0, 5, 2, 2, [True, True, True, True, False, False, '', '', '', '', ''], "
              "[0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0], [1, 1, 1], "
              "[7, 14, 20, 14, 30, 70, 10, 10, 14, 14, 12, 26, 9, 4, 6, 9, 50, 14, 80, 10], '', '', '', '', '', '', "
              "['ETHUSDT', 'BTCUSDT', 'ETCUSDT', 'BCHUSDT', 'XRPUSDT'], 0, "
              "[False, False, False, False, False, False, False, False, False, False]]\n[0]\n0\n");
    struct stat st {};
    ASSERT_EQ(::stat("Saved_Credential.p", &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: read and write
    // for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(StartupProcess, ASettingsFileOfEighteenEntriesStaysByteForByte) {
    TempWorkdir wd;
    run_python(
        "import pickle\n"
        "r=['s', 1, 60, 3, 9, [False]*6+['a','','','',''], [1]*16, [0,0,2], list(range(20)), 'p', 'short-key', "
        "'chat', 'tok', 'code', 'id', ['ETHUSDT'], 'kept', [True]*10]\n"
        "pickle.dump(r, open('Saved_Credential.p','wb'), protocol=3)\n");
    // Taken before the run, so that even a rewrite with equal values but another pickle encoding
    // would show as a difference.
    const std::string before = read_file("Saved_Credential.p");
    const BotRun run = start_and_stop();
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.out;
    EXPECT_NE(run.out.find("Initial files pass the requirements..."), std::string::npos);
    EXPECT_EQ(read_file("Saved_Credential.p"), before);
    // Credentials never reach standard output.
    for (const char* secret : {"'s'", "'p'", "short-key", "'tok'", "'code'"})
        EXPECT_EQ(run.out.find(secret), std::string::npos) << secret;
}

}  // namespace
