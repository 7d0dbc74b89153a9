// The platform layer on POSIX systems.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "core/platform.h"
#include "support/test_support.h"

namespace {

mode_t mode_of(const char* path) {
    struct stat st {};
    EXPECT_EQ(::stat(path, &st), 0);
    return st.st_mode & 0777;
}

TEST(PlatformUnix, OwnerOnlyFilesHaveMode0600) {
    TempWorkdir wd;
    platform_replace_file("secret.p", "x", true, true);
    EXPECT_EQ(mode_of("secret.p"), 0600u);
    platform_replace_file("plain.p", "x", false, true);
    EXPECT_EQ(mode_of("plain.p") & 0600, 0600u);
    EXPECT_TRUE(platform_restrict_to_owner("plain.p"));
    EXPECT_EQ(mode_of("plain.p"), 0600u);
}

TEST(PlatformUnix, LinesBreakWithLineFeedsAndThereIsNoRelaunch) {
    EXPECT_STREQ(platform_line_break(), "\n");
    std::string error = "untouched";
    EXPECT_FALSE(platform_relaunch_elevated({"bot"}, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(platform_native_message_box("Result: ", "text"), NativeBox::None);
}

// The offset is worked out from the local calendar reading; the C library's own
// tm_gmtoff is the reference, in zones east and west, with and without summer time.
TEST(PlatformUnix, LocalUtcOffsetMatchesTheCLibrary) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    for (const char* zone : {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "IST-5:30", "NZST-12NZDT,M9.5.0,M4.1.0/3"}) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        for (const std::time_t t : {std::time_t{0}, std::time_t{1700000000}, std::time_t{1720000000}}) {
            std::tm local{};
            localtime_r(&t, &local);
            EXPECT_EQ(local_utc_offset(t), local.tm_gmtoff) << zone << " at " << t;
        }
    }
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
