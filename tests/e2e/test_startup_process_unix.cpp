// The program as a user starts it: a process in an empty working directory, stopped
// the way a desktop session stops it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <thread>

#include "fakes/fake_feed.h"
#include "support/child_process_unix.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct BotRun {
    int status = -1;
    std::chrono::milliseconds stop_time{0};
    std::string out;
};

// Starts the bot in the current directory with its output in stdout.txt.
pid_t launch_bot(std::initializer_list<int> blocked = {}, std::vector<std::string> args = {}) {
    return launch_program("app/vidadiz-bot", blocked, std::move(args));
}

// Sends the signals one after the other, `gap` apart, and waits up to `limit` for the
// exit; a process still running then is killed (and its status says so).
BotRun stop_bot(pid_t pid, std::initializer_list<int> signals, std::chrono::milliseconds gap = 0ms,
                std::chrono::milliseconds limit = 2000ms) {
    BotRun run;
    const auto t0 = std::chrono::steady_clock::now();
    for (const int* sig = signals.begin(); sig != signals.end(); ++sig) {
        if (sig != signals.begin()) std::this_thread::sleep_for(gap);
        ::kill(pid, *sig);
    }
    int status = 0;
    if (!wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    run.stop_time = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    run.status = status;
    run.out = read_file("stdout.txt");
    return run;
}

// Starts the bot, waits until start-up has written the run marker and the window had
// a moment, then sends SIGTERM and waits for the exit.
BotRun start_and_stop() {
    const pid_t pid = launch_bot();
    wait_for([] { return fs::exists("_start_.p"); }, 15000ms);
    std::this_thread::sleep_for(1500ms);
    return stop_bot(pid, {SIGTERM});
}

// A valid settings file of 18 entries, written by Python, with `key` as the API key.
void write_settings_file(const std::string& key) {
    run_python(
        "import pickle\n"
        "r=['s', 1, 60, 3, 9, [False]*6+['a','','','',''], [1]*16, [0,0,2], list(range(20)), 'p', '" +
        key +
        "', 'chat', 'tok', 'code', 'id', ['ETHUSDT'], 'kept', [True]*10]\n"
        "pickle.dump(r, open('Saved_Credential.p','wb'), protocol=3)\n");
}

// A settings file with an exchange key and an exchange that refuses the address: the
// start-up probe fails and start-up shows its message box. Answers the process once
// the box is open (the key has been cleared just before it).
pid_t launch_bot_into_the_probe_box() {
    // An exchange that refuses this address: the probe's failure is an answer, which clears the key.
    static LoopbackHttp refusing;
    if (refusing.port() == 0) {
        refusing.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
            res.status = 451;
            res.set_content(R"({"code":0,"msg":"Service unavailable from a restricted location."})",
                            "application/json");
        });
        refusing.start();
    }
    std::ofstream("installation.ini") << "[binance]\nbase_url=" << refusing.base_url() << "\n";
    write_settings_file(std::string(64, 'k'));
    const std::string before = read_file("Saved_Credential.p");
    const pid_t pid = launch_bot();
    EXPECT_TRUE(wait_for([&] { return read_file("Saved_Credential.p") != before; }, 15000ms));
    std::this_thread::sleep_for(700ms);  // the box's own event loop is running by now
    return pid;
}

constexpr const char* kStartupStopped = "Start-up stopped by a termination signal.";

TEST(StartupProcess, EmptyDirectoryGetsTheStartFiles) {
    TempWorkdir wd;
    const BotRun run = start_and_stop();
    ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.out;
    EXPECT_LT(run.stop_time, 1000ms);
    EXPECT_NE(run.out.find("Initial files DO NOT pass the requirements...Let's reset them all..."), std::string::npos);
    EXPECT_NE(run.out.find("Lumora Server Has Been Chosen"), std::string::npos);
    EXPECT_NE(run.out.find("\nend\n"), std::string::npos) << run.out;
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
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A termination signal while the start-up box is open closes the box and stops
// start-up there: no window is built, and the process ends with status 0.
TEST(StartupProcess, TerminationSignalAtTheStartupBoxStopsStartUp) {
    for (const int sig : {SIGTERM, SIGINT}) {
        TempWorkdir wd;
        const pid_t pid = launch_bot_into_the_probe_box();
        const BotRun run = stop_bot(pid, {sig});
        ASSERT_TRUE(WIFEXITED(run.status)) << sig << run.out;
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.out;
        EXPECT_LT(run.stop_time, 1000ms);
        EXPECT_NE(run.out.find(kStartupStopped), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("\nend\n"), std::string::npos) << "a window was built:\n" << run.out;
    }
}

// Ctrl+C pressed twice, or a logout after Ctrl+C: the second signal finds the program
// already stopping and still ends it normally.
TEST(StartupProcess, ASecondSignalAlsoEndsTheProgramWithStatusZero) {
    TempWorkdir wd;
    const pid_t pid = launch_bot_into_the_probe_box();
    const BotRun run = stop_bot(pid, {SIGINT, SIGTERM}, 30ms);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.out;
    EXPECT_LT(run.stop_time, 1000ms);
    EXPECT_NE(run.out.find(kStartupStopped), std::string::npos) << run.out;
}

// A signal that is already waiting when the program starts (it came in blocked) is
// taken at once: start-up stops before it has touched any file.
TEST(StartupProcess, ASignalBeforeStartUpEndsTheProgramBeforeItTouchesAnyFile) {
    TempWorkdir wd;
    const pid_t pid = launch_bot({SIGTERM});
    const BotRun run = stop_bot(pid, {SIGTERM}, 0ms, 10000ms);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.out;
    EXPECT_NE(run.out.find(kStartupStopped), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Initial files"), std::string::npos) << run.out;
    for (const char* file : {"Saved_Credential.p", "Log.p", "_start_.p"}) EXPECT_FALSE(fs::exists(file)) << file;
}

TEST(StartupProcess, ASettingsFileOfEighteenEntriesStaysByteForByte) {
    TempWorkdir wd;
    write_settings_file("short-key");
    const std::string before = read_file("Saved_Credential.p");
    const BotRun run = start_and_stop();
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.out;
    EXPECT_NE(run.out.find("Initial files pass the requirements..."), std::string::npos);
    EXPECT_EQ(read_file("Saved_Credential.p"), before);
    // Credentials never reach standard output.
    for (const char* secret : {"'s'", "'p'", "short-key", "'tok'", "'code'"})
        EXPECT_EQ(run.out.find(secret), std::string::npos) << secret;
}

// A record that holds itself (through the memo, as Python writes it) starts like any
// 18-entry record: standard output shows the cycle as Python does, nothing crashes.
TEST(StartupProcess, ASettingsRecordHoldingItselfStartsAndIsShownAsPythonShowsIt) {
    TempWorkdir wd;
    run_python(
        "import pickle\n"
        "r=['s', 1, 60, 3, 9, None, [1]*16, [0,0,2], list(range(20)), 'p', 'short-key', "
        "'chat', 'tok', 'code', 'id', ['ETHUSDT'], 0, [True]*10]\n"
        "a=[]\na.append(a)\nr[5]=a\nr[16]=r\n"
        "pickle.dump(r, open('Saved_Credential.p','wb'), protocol=4)\n");
    const std::string before = read_file("Saved_Credential.p");
    const BotRun run = start_and_stop();
    ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.out;
    EXPECT_NE(run.out.find("Initial files pass the requirements..."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("result::['***', 1, 60, 3, 9, [[...]], "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("['ETHUSDT'], [...], [True, "), std::string::npos) << run.out;
    EXPECT_EQ(read_file("Saved_Credential.p"), before);
}

// A list nested some hundred thousand levels deep, as one entry of a 17- or 18-entry
// record: the file is damaged, kept as Saved_Credential.p.damaged and reset.
TEST(StartupProcess, ADeeplyNestedSettingsFileIsDamagedNotACrash) {
    for (const int entries : {17, 18}) {
        TempWorkdir wd;
        run_python("n=300000\nopen('Saved_Credential.p','wb').write(b'\\x80\\x04](' + b'K\\x00'*" +
                   std::to_string(entries - 1) + " + b']'*n + b'a'*(n-1) + b'e.')\n");
        const std::string before = read_file("Saved_Credential.p");
        const BotRun run = start_and_stop();
        ASSERT_TRUE(WIFEXITED(run.status)) << entries << run.out;
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.out;
        EXPECT_NE(run.out.find("Initial files DO NOT pass the requirements...Let's reset them all..."),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(read_file("Saved_Credential.p.damaged"), before);
        EXPECT_EQ(
            run_python("import pickle,sys\nsys.stdout.write(str(len(pickle.load(open('Saved_Credential.p','rb')))))"),
            "18");
    }
}

// A settings path that cannot be read as a regular file is never replaced.
TEST(StartupProcess, AnUnreadableSettingsFileIsLeftAsItIs) {
    TempWorkdir wd;
    ASSERT_EQ(::mkfifo("Saved_Credential.p", 0600), 0);
    const BotRun run = start_and_stop();
    ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.out;
    EXPECT_TRUE(fs::is_fifo("Saved_Credential.p"));
    EXPECT_NE(run.out.find("Leaving Saved_Credential.p as it is"), std::string::npos) << run.out;
}

}  // namespace

// --start presses "Start Bot" once start-up is done: the first scan run comes without
// anybody at the window, and its items reach Console.log with their date and time.
TEST(StartupProcess, StartOptionStartsTheBotWithoutAnybodyPressingTheButton) {
    TempWorkdir wd;
    FakeFeed feed;
    feed.set_probe_key("probe-key-0001");
    std::ofstream("installation.ini") << "[lumora]\nbase_url=" << feed.base_url() << "\nprobe_key=probe-key-0001\n";
    const pid_t pid = launch_bot({}, {"--start"});
    const bool scanned = wait_for(
        [] { return fs::exists("stdout.txt") && read_file("stdout.txt").find("Bot starts at: ") != std::string::npos; },
        20000ms);
    const BotRun run = stop_bot(pid, {SIGTERM});
    EXPECT_TRUE(scanned) << run.out;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out;
    const std::string console = read_file("Console.log");
    EXPECT_NE(console.find("Bot starts at: "), std::string::npos) << console;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(console[0])) && console.substr(4, 1) == "-") << console;
}
