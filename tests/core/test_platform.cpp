// The platform layer's file operations and the Windows command line, on every system.
#include <gtest/gtest.h>

#include <filesystem>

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

TEST(Platform, ReplaceFileSwapsTheWholeFileAndLeavesNoTemporaryFile) {
    TempWorkdir wd;
    platform_replace_file("state.p", "old", false, true);
    platform_replace_file("state.p", std::string(100000, 'n'), true, false);
    EXPECT_EQ(read_file("state.p"), std::string(100000, 'n'));
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(".")) ++files;
    EXPECT_EQ(files, 1u);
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

}  // namespace
