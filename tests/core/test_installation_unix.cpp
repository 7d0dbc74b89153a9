// installation.ini's permission bits, which only POSIX systems show in every test run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/installation.h"
#include "support/test_support.h"

namespace {

// A file that holds a secret is named once when others may read it; one without a
// secret, or readable by its owner alone, is not.
TEST(InstallationUnix, AFileWithASecretThatOthersCanReadIsNamed) {
    const std::string named =
        "installation.ini holds the bot token or the probe key and other users of this computer can read it: "
        "make it readable by you alone.";
    const struct {
        const char* text;
        mode_t mode;
        bool said;
    } cases[] = {
        {"[telegram]\ndefault_bot_token=123:abc\n", 0644, true},
        {"[lumora]\nprobe_key=k\n", 0640, true},
        {"[lumora]\nprobe_key=k\n", 0604, true},
        {"[telegram]\ndefault_bot_token=123:abc\n", 0600, false},
        {"[telegram]\ndefault_bot_token=\n[scan]\nconnections=2\n", 0644, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TempWorkdir wd;
        write_file("installation.ini", c.text);
        ASSERT_EQ(::chmod("installation.ini", c.mode), 0);
        const Installation inst = Installation::load();
        EXPECT_EQ(inst.problems, c.said ? std::vector<std::string>{named} : std::vector<std::string>{});
    }
}

}  // namespace
