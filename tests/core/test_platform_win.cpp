// The platform layer on Windows: owner-only access lists, the elevated relaunch with
// the exact argument vector and working folder, the native message box, CR LF.
#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "core/platform.h"
#include "core/platform_win_access.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kEchoFlag = "--zb-echo-arguments";

// When the relaunch test starts this program again with kEchoFlag, the new instance
// writes its arguments and working folder to echo.txt and ends with status 7 before
// any test runs.
const bool g_echo_instance = [] {
    const auto args = platform_arguments(0, nullptr);
    if (args.size() < 3 || args[2] != kEchoFlag) return false;
    std::ofstream out("echo.txt", std::ios::binary);
    for (size_t i = 1; i < args.size(); ++i) out << args[i] << '\n';
    out << platform_path_text(fs::current_path()) << '\n';
    out.close();
    std::exit(7);
}();

bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

TEST(PlatformWin, OwnerOnlyFilesGrantTheCurrentUserAloneAndInheritNothing) {
    if (under_wine())
        GTEST_SKIP() << "Wine keeps no access list of its own for files on this file system: "
                        "it answers every query with a default one";
    TempWorkdir wd;
    platform_replace_file("secret.p", "x", true, true);
    platform_replace_file("plain.p", "x", false, true);
    ASSERT_TRUE(platform_restrict_to_owner("plain.p"));
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
    CloseHandle(token);
    PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    for (const wchar_t* name : {L"secret.p", L"plain.p"}) {
        PACL acl = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_EQ(GetNamedSecurityInfoW(name, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                                        nullptr, &sd),
                  ERROR_SUCCESS);
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
        EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the folder's entries must not be inherited";
        ASSERT_NE(acl, nullptr);
        ASSERT_EQ(acl->AceCount, 1);
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(acl, 0, &ace));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_TRUE(EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), me));
        LocalFree(sd);
    }
    EXPECT_EQ(read_file("secret.p"), "x");
}

// The access lists themselves, which Wine can build and read in memory though it keeps
// none for files: owner-only files grant the process's user and the folder's owner (a
// standard user whose elevated copy runs as an administrator) and nobody else; a list
// that lets anybody else read is told apart.
TEST(PlatformWin, OwnerOnlyAccessListsAndReadersWhoAreOthers) {
    struct Sid {
        explicit Sid(const wchar_t* text) { ConvertStringSidToSidW(text, &sid); }
        ~Sid() { LocalFree(sid); }
        PSID sid = nullptr;
    };
    const Sid user(L"S-1-5-21-1004336348-1177238915-682003330-1001"),
        admin(L"S-1-5-21-1004336348-1177238915-682003330-500"), everyone(L"S-1-1-0"), users(L"S-1-5-32-545"),
        system(L"S-1-5-18"), administrators(L"S-1-5-32-544");
    for (const Sid* s : {&user, &admin, &everyone, &users, &system, &administrators}) ASSERT_NE(s->sid, nullptr);

    std::vector<unsigned char> both = owner_only_acl({admin.sid, user.sid, admin.sid});
    auto* acl = reinterpret_cast<ACL*>(both.data());
    ASSERT_FALSE(both.empty());
    ASSERT_EQ(acl->AceCount, 2);  // each once
    for (DWORD i = 0; i < 2; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(acl, i, &ace));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(allowed->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
        EXPECT_TRUE(EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), i == 0 ? admin.sid : user.sid));
    }
    EXPECT_FALSE(acl_lets_others_read(acl, {admin.sid, user.sid}));
    EXPECT_TRUE(acl_lets_others_read(acl, {admin.sid}));  // the user is somebody else to the administrator

    struct Case {
        const char* name;
        std::vector<PSID> readers;
        bool others;
    };
    const Case cases[] = {
        {"the user, the system and the administrators", {user.sid, system.sid, administrators.sid}, false},
        {"everyone", {user.sid, everyone.sid}, true},
        {"all users of the computer", {users.sid}, true},
        {"another account", {admin.sid}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> list = owner_only_acl(c.readers);
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(acl_lets_others_read(reinterpret_cast<ACL*>(list.data()), {user.sid}), c.others);
    }
    EXPECT_TRUE(acl_lets_others_read(nullptr, {user.sid}));  // no list: everybody may
}

TEST(PlatformWin, ReportLinesBreakWithCarriageReturnLineFeed) {
    EXPECT_STREQ(platform_line_break(), "\r\n");
}

TEST(PlatformWin, ElevatedRelaunchGetsTheExactArgumentsAndWorkingFolderAndGivesItsExitCode) {
    TempWorkdir wd;
    const std::vector<std::string> argv = {
        R"(C:\Program Files\Vidadiz Crypto Bot\vidadiz-bot.exe)",
        kEchoFlag,
        "two words",
        R"(say "hi")",
        R"(C:\trailing\)",
        "",
        "caf\xc3\xa9 \xe2\x82\xac",
    };
    std::string error;
    const auto code = platform_relaunch_elevated(argv, error);
    ASSERT_TRUE(code) << error;
    EXPECT_EQ(*code, 7);
    std::string expected;
    for (const auto& a : argv) expected += a + '\n';
    expected += platform_path_text(fs::current_path()) + '\n';
    EXPECT_EQ(read_file("echo.txt"), expected);
}

// This process's windows captioned "Result: " (tests run side by side on one Wine
// desktop, so other processes' boxes are there too).
std::vector<HWND> own_boxes() {
    std::vector<HWND> found;
    EnumWindows(
        [](HWND w, LPARAM out) -> BOOL {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            wchar_t title[32] = {};
            GetWindowTextW(w, title, 32);
            if (pid == GetCurrentProcessId() && std::wstring(title) == L"Result: ")
                reinterpret_cast<std::vector<HWND>*>(out)->push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Finds the message box by its caption, checks it, and presses Cancel.
TEST(PlatformWin, NativeMessageBoxHasNoOwnerAndOkAndCancel) {
    std::thread box([] { EXPECT_EQ(platform_native_message_box("Result: ", "Cannot connect"), NativeBox::Answered); });
    for (int i = 0; i < 200 && own_boxes().empty(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(own_boxes().size(), 1u);
    const HWND found = own_boxes().front();
    EXPECT_EQ(GetWindow(found, GW_OWNER), nullptr);
    EXPECT_NE(GetDlgItem(found, IDOK), nullptr);
    EXPECT_NE(GetDlgItem(found, IDCANCEL), nullptr);
    PostMessageW(found, WM_COMMAND, IDCANCEL, 0);
    box.join();
}

// A box with a time limit closes itself when nobody answers, as OK would
// (before the shutdown tests: once shut down, no box opens).
TEST(PlatformWin, ANativeBoxWithATimeLimitClosesItself) {
    EXPECT_EQ(platform_native_message_box("Result: ", "nobody answers", std::chrono::seconds(1)), NativeBox::TimedOut);
    EXPECT_TRUE(own_boxes().empty());
}

TEST(PlatformWin, ShutdownClosesOpenNativeBoxes) {
    std::thread a([] { platform_native_message_box("Result: ", "one"); });
    std::thread b([] { platform_native_message_box("Result: ", "two"); });
    for (int i = 0; i < 200 && own_boxes().size() < 2; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(own_boxes().size(), 2u);
    platform_close_native_message_boxes();
    a.join();  // would hang if a box stayed open
    b.join();
    EXPECT_TRUE(own_boxes().empty());
    // A box that a job opens while shutdown goes on is answered at once.
    EXPECT_EQ(platform_native_message_box("Result: ", "three"), NativeBox::Answered);
}

// Shutdown that comes while boxes are still being opened closes them too.
TEST(PlatformWin, ShutdownClosesBoxesThatAreStillOpening) {
    std::vector<std::thread> boxes;
    for (int i = 0; i < 4; ++i) boxes.emplace_back([] { platform_native_message_box("Result: ", "late"); });
    platform_close_native_message_boxes();
    for (auto& t : boxes) t.join();  // would hang if a box opened after the close stayed open
}

}  // namespace
