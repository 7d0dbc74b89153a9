// The platform layer's file operations and the Windows command line, on every system.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/platform.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

TEST(Platform, WindowsCommandLineQuotesEveryArgumentSoThatItParsesBackUnchanged) {
    const struct {
        std::vector<std::string> argv;
        std::string line;
    } cases[] = {
        {{"bot.exe"}, R"("bot.exe")"},
        {{R"(C:\Program Files\Bot\bot.exe)", "--x"}, R"("C:\Program Files\Bot\bot.exe" "--x")"},
        {{""}, R"("")"},
        {{R"(say "hi")"}, R"("say \"hi\"")"},
        {{R"(C:\dir\)"}, R"("C:\dir\\")"},  // a trailing backslash must not escape the closing quote
        {{R"(a\"b)"}, R"("a\\\"b")"},
        {{R"(a\\b)"}, R"("a\\b")"},  // backslashes before anything else stand for themselves
        {{"caf\xc3\xa9", "\xe2\x82\xac"}, "\"caf\xc3\xa9\" \"\xe2\x82\xac\""},
    };
    for (const auto& c : cases) EXPECT_EQ(windows_command_line(c.argv), c.line);
}

// The elevated copy gets the program's path and its own options; the toolkit's options
// (which can load code from any folder) and anything unknown stay behind.
TEST(Platform, ElevatedCopyGetsOnlyTheProgramsOwnOptions) {
    const struct {
        std::vector<std::string> argv, elevated;
    } cases[] = {
        {{"bot.exe"}, {"bot.exe"}},
        {{"bot.exe", "--start"}, {"bot.exe", "--start"}},
        {{R"(C:\Program Files\Bot\bot.exe)", "-platformpluginpath", R"(C:\Users\me\x)", "--start"},
         {R"(C:\Program Files\Bot\bot.exe)", "--start"}},
        {{"bot.exe", "-platform", "windows:fontengine=freetype", "-style=fusion", "-plugin", "evil"}, {"bot.exe"}},
        {{"bot.exe", "--start=1", "--START", "--start"}, {"bot.exe", "--start"}},
    };
    for (const auto& c : cases) EXPECT_EQ(elevated_arguments(c.argv), c.elevated);
}

TEST(Platform, ReplaceFileSwapsTheWholeFileAndLeavesNoTemporaryFile) {
    TempWorkdir wd;
    platform_replace_file("state.p", "old", false, true);
    platform_replace_file("state.p", std::string(100000, 'n'), true, false);
    EXPECT_EQ(read_file("state.p"), std::string(100000, 'n'));
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(".")) ++files;
    EXPECT_EQ(files, 1u);
}

// A reader and a writer of one stored file at the same time (a settings save while a
// scan run reads the settings): every read sees the whole old or the whole new file,
// and neither side fails, also on Windows, where an open file can block a rename.
TEST(Platform, ReadsAndReplacesOfOneFileAtOnceNeverFailOrTear) {
    TempWorkdir wd;
    const std::string a(200000, 'a'), b(300000, 'b');
    platform_replace_file("state.p", a, true, false);
    std::atomic<bool> writing{true};
    std::string write_error;
    std::thread writer([&] {
        try {
            for (int i = 0; i < 300; ++i) platform_replace_file("state.p", i % 2 ? a : b, true, false);
        } catch (const PlatformFileError& e) {
            write_error = e.what();
        }
        writing = false;
    });
    std::string read_error;
    for (int reads = 0; read_error.empty() && (writing || reads < 50); ++reads) {
        try {
            const std::string got = platform_read_file("state.p", 1 << 20);
            if (got != a && got != b) read_error = "a torn read of " + std::to_string(got.size()) + " bytes";
        } catch (const PlatformFileError& e) {
            read_error = e.what();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a reader of our own reads now and then
    }
    writer.join();
    EXPECT_EQ(read_error, "");
    EXPECT_EQ(write_error, "");
}

TEST(Platform, ReadFileRefusesWhatIsTooLargeOrMissing) {
    TempWorkdir wd;
    platform_replace_file("big.p", std::string(1001, 'x'), false, false);
    EXPECT_EQ(platform_read_file("big.p", 1001).size(), 1001u);
    for (const char* name : {"big.p", "missing.p"}) {
        try {
            platform_read_file(name, 1000);
            ADD_FAILURE() << name << ": no error";
        } catch (const PlatformFileError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(std::string("Cannot read ") + name + ": ", 0), 0u) << e.what();
        }
    }
}

TEST(Platform, AFailedReplaceKeepsTheOldFileAndSaysWhy) {
    TempWorkdir wd;
    platform_replace_file("state.p", "old", false, true);
    try {
        platform_replace_file("missing-folder/state.p", "new", false, true);
        ADD_FAILURE() << "no error";
    } catch (const PlatformFileError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot write missing-folder", 0), 0u) << e.what();
    }
    fs::create_directory("taken");
    EXPECT_THROW(platform_replace_file("taken", "new", false, true), PlatformFileError);
    EXPECT_EQ(read_file("state.p"), "old");
}

TEST(Platform, AppendWholeAddsAtTheEndAndCreatesTheFile) {
    TempWorkdir wd;
    platform_append_whole("log.txt", "one");
    platform_append_whole("log.txt", "two");
    EXPECT_EQ(read_file("log.txt"), "onetwo");
    fs::create_directory("folder");
    EXPECT_THROW(platform_append_whole("folder", "x"), PlatformFileError);
}

// An installed copy started in its own folder works in the user's folder, which it
// makes and fills with the files it reads there; the portable copy, and a start from
// anywhere else, stay where they are.
TEST(Platform, AnInstalledCopyWorksInTheUsersOwnFolder) {
    TempWorkdir wd;
    const fs::path program = wd.path() / "Program Files" / "Bot", user = wd.path() / "the user" / "Bot";
    fs::create_directories(program);
    write_file(program / "Zuvadazo.qss", "style 2");
    write_file(program / "ETH.png", "png");
    write_file(program / "installation.ini.default", "[lumora]\n");
    write_file(program / "Qt5Core.dll", "library");
    const fs::path elsewhere = wd.path() / "elsewhere";
    fs::create_directories(elsewhere);

    fs::current_path(elsewhere);  // started from another folder: it stays there
    EXPECT_FALSE(enter_user_folder(program, user));
    EXPECT_FALSE(fs::exists(user));

    // The user's folder from an earlier version: an older style sheet, their own
    // installation.ini and settings.
    fs::create_directories(user);
    write_file(user / "Zuvadazo.qss", "style 1");
    write_file(user / "installation.ini", "[telegram]\ndefault_bot_token=mine\n");
    write_file(user / "Saved_Credential.p", "settings");
    fs::current_path(program);
    const auto entered = enter_user_folder(program, user);
    ASSERT_TRUE(entered);
    EXPECT_TRUE(fs::equivalent(fs::current_path(), user));
    EXPECT_EQ(read_file(user / "Zuvadazo.qss"), "style 2");
    EXPECT_EQ(read_file(user / "ETH.png"), "png");
    EXPECT_EQ(read_file(user / "installation.ini"), "[telegram]\ndefault_bot_token=mine\n");
    EXPECT_EQ(read_file(user / "Saved_Credential.p"), "settings");
    EXPECT_FALSE(fs::exists(user / "Qt5Core.dll"));

    fs::current_path(program);  // (Windows removes no folder a process works in)
    fs::remove_all(user);       // the first start of a new user: installation.ini from the default
    ASSERT_TRUE(enter_user_folder(program, user));
    EXPECT_EQ(read_file(user / "installation.ini"), "[lumora]\n");

    write_file(program / "installation.ini", "");  // the portable copy works where it was unpacked
    fs::current_path(program);
    EXPECT_FALSE(enter_user_folder(program, user));
    EXPECT_TRUE(fs::equivalent(fs::current_path(), program));
    fs::current_path(wd.path());
}

}  // namespace
