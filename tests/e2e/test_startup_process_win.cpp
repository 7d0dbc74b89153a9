// The program as a Windows user starts it: a process in an empty working directory
// with its window on the desktop, ended by closing the window or by the end of the
// session.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// One run of the program in the current directory, its output in stdout.txt, its
// window on the real desktop (the test itself runs on the offscreen platform).
class BotProcess {
public:
    BotProcess() {
        const std::wstring binary = fs::path(std::string(ZB_BUILD_DIR) + "/app/vidadiz-bot.exe").wstring();
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        out_ = CreateFileW(L"stdout.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = out_;
        si.hStdError = out_;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        std::wstring command = L"\"" + binary + L"\"";
        SetEnvironmentVariableW(L"QT_QPA_PLATFORM", L"windows");
        const BOOL started = CreateProcessW(binary.c_str(), command.data(), nullptr, nullptr, TRUE,
                                            CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi_);
        SetEnvironmentVariableW(L"QT_QPA_PLATFORM", L"offscreen");
        EXPECT_TRUE(started) << "CreateProcessW failed: " << GetLastError();
    }
    ~BotProcess() {
        if (pi_.hProcess) {
            if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 99);
            WaitForSingleObject(pi_.hProcess, 5000);
            CloseHandle(pi_.hProcess);
            CloseHandle(pi_.hThread);
        }
        if (out_ != INVALID_HANDLE_VALUE) CloseHandle(out_);
    }
    BotProcess(const BotProcess&) = delete;
    BotProcess& operator=(const BotProcess&) = delete;

    // The program's main window once it is shown, or null after `limit`.
    HWND main_window(std::chrono::milliseconds limit = 20000ms) {
        HWND found = nullptr;
        wait_for(
            [&] {
                found = find_window();
                return found != nullptr;
            },
            limit);
        return found;
    }

    // Waits up to `limit` for the exit; returns its code, or -1 if it is still running.
    long exit_code(std::chrono::milliseconds limit) {
        if (WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(pi_.hProcess, &code);
        return static_cast<long>(code);
    }

private:
    HWND find_window() const {
        struct Search {
            DWORD pid;
            HWND hwnd;
        } search{pi_.dwProcessId, nullptr};
        EnumWindows(
            [](HWND hwnd, LPARAM param) -> BOOL {
                auto* s = reinterpret_cast<Search*>(param);
                DWORD pid = 0;
                GetWindowThreadProcessId(hwnd, &pid);
                wchar_t title[256] = {};
                GetWindowTextW(hwnd, title, 256);
                if (pid == s->pid && IsWindowVisible(hwnd) && title[0] != 0) {
                    s->hwnd = hwnd;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.hwnd;
    }

    HANDLE out_ = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION pi_{};
};

}  // namespace

// Start-up in an empty folder writes the start files, shows the window, and closing
// the window ends the program normally.
TEST(StartupProcessWin, ClosingTheWindowEndsTheProgramWithStatusZero) {
    TempWorkdir wd;
    BotProcess bot;
    const HWND window = bot.main_window();
    ASSERT_NE(window, nullptr) << read_file("stdout.txt");
    EXPECT_GT(GetWindowTextLengthW(window), 0);
    std::this_thread::sleep_for(1000ms);
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(bot.exit_code(10000ms), 0) << read_file("stdout.txt");
    const std::string out = read_file("stdout.txt");
    EXPECT_NE(out.find("Initial files DO NOT pass the requirements...Let's reset them all..."), std::string::npos)
        << out;
    const std::string files = run_python(
        "import pickle\n"
        "for f in ('Saved_Credential.p','Log.p','_start_.p'): print(repr(pickle.load(open(f,'rb')))[:12])\n");
    EXPECT_EQ(files, "['', 0, 5, 2\n[0]\n0\n");
}

// Log-off or shutdown: the session's end reaches the window as WM_ENDSESSION, and the
// program stops its jobs and ends before the handler returns to the system.
TEST(StartupProcessWin, EndOfTheSessionEndsTheProgramWithStatusZero) {
    TempWorkdir wd;
    BotProcess bot;
    const HWND window = bot.main_window();
    ASSERT_NE(window, nullptr) << read_file("stdout.txt");
    std::this_thread::sleep_for(1000ms);
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, &answer);
    SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, &answer);
    EXPECT_EQ(bot.exit_code(5000ms), 0) << read_file("stdout.txt");
    EXPECT_TRUE(fs::exists("_start_.p"));
}
