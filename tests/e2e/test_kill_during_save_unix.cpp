// The program killed (SIGKILL) at random moments while it saves its settings and
// strategy name and its scan runs write the signal log and the report: every stored
// file must then hold its old or its new value, whole, the report only whole entries,
// and the next start must go on as usual.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <thread>

#include "fakes/fake_feed.h"
#include "lumora_server.h"
#include "notify/report_file.h"
#include "server_settings.h"
#include "support/child_process_unix.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kKey = "kill-test-feed-key";

// Python reads every stored file and prints "ok", or what is wrong.
constexpr const char* kCheckStoredFiles = R"(
import os, pickle, re
problems = []
def load(name):
    with open(name, 'rb') as f:
        return pickle.load(f)
try:
    r = load('Saved_Credential.p')
    if not isinstance(r, list) or len(r) != 18 or r[11] not in ('chat-0', 'chat-A', 'chat-B') or r[10] != 'KEY':
        problems.append('settings: %r' % (r,))
except Exception as e:
    problems.append('settings unreadable: %r' % e)
try:
    log = load('Log.p')
    if log != [0] and not all(isinstance(x, list) and len(x) in (17, 18) for x in log):
        problems.append('log: %r' % (log,))
except Exception as e:
    problems.append('log unreadable: %r' % e)
try:
    if load('_start_.p') != 0:
        problems.append('run marker')
except Exception as e:
    problems.append('run marker unreadable: %r' % e)
try:
    if load('_strategy_.p') not in ('strategy-0', 'strategy-A', 'strategy-B'):
        problems.append('strategy name')
except Exception as e:
    problems.append('strategy name unreadable: %r' % e)
report = open('Report.txt', 'rb').read().decode() if os.path.exists('Report.txt') else ''
entry = r'\n-{58}\nAt \d\d:\d\d:\d\d PC time:\nReport for [A-Z]+USDT on \S+ time frame: (\n[^\n-][^\n]*)*\n(\n[^\n-][^\n]*)*\n  \n ?'
if not re.fullmatch('(%s)*' % entry, report):
    problems.append('report: %r' % report[-400:])
print('\n'.join(problems) or 'ok')
)";

std::string check_stored_files() {
    std::string script = kCheckStoredFiles;
    script.replace(script.find("KEY"), 3, kKey);
    return run_python(script);
}

class KillDuringSave : public ::testing::Test {
protected:
    void SetUp() override {
        ServerSettings s;
        s.api_keys = {kKey};
        s.notification_log = wd.path() / "notifications.log";
        // A fixed clock: every start reports each pair's signals once more.
        server = std::make_unique<LumoraServer>(s, echo, [] { return std::int64_t{1709548200000}; });
        const std::string local = "http://127.0.0.1:" + std::to_string(server->start());
        std::ofstream("installation.ini")
            << "[lumora]\nbase_url=" << local << "\nprobe_key=" << kKey << "\n[kucoin]\nbase_url=" << local
            << "\n[telegram]\nbase_url=" << LoopbackHttp::refused_url()
            << "\n[binance]\nbase_url=" << LoopbackHttp::refused_url()
            << "\n[tradingview]\nbase_url=" << LoopbackHttp::refused_url() << "\n";
        // Every rule, each changed record reported to Report.txt, five pairs.
        run_python(std::string("import pickle\n"
                               "r=['', 1, 5, 3, 2, [True]*5+[False]+['']*5, [1]*16, [0,0,0],"
                               " [7,14,20,14,30,70,10,10,14,14,12,26,9,4,6,9,50,14,80,10], '', '") +
                   kKey +
                   "', 'chat-0', 'tok', '', '',"
                   " ['ETHUSDT','BTCUSDT','ETCUSDT','BCHUSDT','XRPUSDT'], 0, [False]*10]\n"
                   "pickle.dump(r, open('Saved_Credential.p','wb'), protocol=4)\n"
                   "pickle.dump('strategy-0', open('_strategy_.p','wb'))\n");
        ::chmod("Saved_Credential.p", 0600);
    }

    TempWorkdir wd;
    std::ostringstream echo;
    std::unique_ptr<LumoraServer> server;
};

TEST_F(KillDuringSave, EveryFileIsOldOrNewAndTheNextStartGoesOn) {
    const char* env = std::getenv("ZB_KILL_ROUNDS");
    const int rounds = env ? std::atoi(env) : 20;
    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> moment(100, 2500);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::set<std::string> temporaries;  // left behind by kills inside a replacement
    for (int round = 0; round < rounds; ++round) {
        const pid_t pid = launch_program("tests/e2e/vidadiz-save-loop");
        const int after_ms = moment(rng);
        std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        const std::string out = read_file("stdout.txt");
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " ended before the kill:\n" << out;
        // The start before this kill found the files as the kill before it left them.
        for (const char* trouble : {"DO NOT pass", "damaged", "Cannot write", "could not be read", "cut short"})
            ASSERT_EQ(out.find(trouble), std::string::npos) << "round " << round << ":\n" << out;
        for (const auto& entry : fs::directory_iterator("."))
            if (entry.path().filename().string().find(".tmp") != std::string::npos)
                temporaries.insert(entry.path().filename().string());
        // What the next start does first: cut an entry the kill left half written.
        repair_report_file();
        ASSERT_EQ(check_stored_files(), "ok\n") << "round " << round << ", killed after " << after_ms << " ms";
    }
    std::cout << rounds << " kills, " << temporaries.size() << " of them inside a replacement\n";
    // The program itself starts normally from what the last kill left, and stops cleanly.
    std::this_thread::sleep_for(1s);
    const pid_t pid = launch_program("app/vidadiz-bot");
    ASSERT_TRUE(wait_for(
        [] { return read_file("stdout.txt").find("Lumora Server Has Been Chosen") != std::string::npos; }, 15000ms));
    std::this_thread::sleep_for(1000ms);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string out = read_file("stdout.txt");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(out.find("DO NOT pass"), std::string::npos) << out;
    EXPECT_EQ(check_stored_files(), "ok\n");
    EXPECT_FALSE(fs::exists(kReportPendingFile));
}

}  // namespace
