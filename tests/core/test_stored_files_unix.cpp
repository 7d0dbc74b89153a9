// Stored files where POSIX systems have what Windows lacks: named pipes, symbolic
// links anyone can make, permission bits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/stored_files.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

TEST(StoredFilesUnix, TheSettingsFileIsMode0600) {
    TempWorkdir wd;
    EXPECT_EQ(validate_settings_at_start(), SettingsCheck::ResetMissing);
    struct stat st {};
    ASSERT_EQ(::stat(kSettingsFile, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Each case holds for the superuser but the last, which only a non-superuser meets.
TEST(StoredFilesUnix, UnreadableSettingsFileThatCannotBeCopiedIsLeftAsItIs) {
    {
        TempWorkdir wd;  // not a regular file: a named pipe
        ASSERT_EQ(::mkfifo(kSettingsFile, 0600), 0);
        std::string problem;
        EXPECT_EQ(validate_settings_at_start(&problem), SettingsCheck::KeptUnreadable);
        EXPECT_TRUE(fs::is_fifo(kSettingsFile));
        EXPECT_FALSE(fs::exists(kSettingsDamagedFile));
        EXPECT_NE(problem.find("no copy could be made"), std::string::npos) << problem;
    }
    {
        TempWorkdir wd;  // a link to a file that is not there (a drive not mounted)
        fs::create_symlink("elsewhere/Saved_Credential.p", kSettingsFile);
        EXPECT_EQ(validate_settings_at_start(), SettingsCheck::KeptUnreadable);
        EXPECT_TRUE(fs::is_symlink(kSettingsFile));
    }
    if (::geteuid() != 0) {
        TempWorkdir wd;  // no read permission (only a non-superuser can be kept out)
        write_file(kSettingsFile, "user's settings");
        fs::permissions(kSettingsFile, fs::perms::none);
        EXPECT_EQ(validate_settings_at_start(), SettingsCheck::KeptUnreadable);
        fs::permissions(kSettingsFile, fs::perms::owner_read);
        EXPECT_EQ(read_file(kSettingsFile), "user's settings");
    }
}

// The working directory itself goes away (Windows does not let a process remove its
// current folder). Holds for the superuser too.
TEST(StoredFilesUnix, AVanishedWorkingDirectoryFailsCleanly) {
    TempWorkdir wd;
    fs::remove_all(wd.path());
    EXPECT_THROW(validate_settings_at_start(), StoredFileError);
    EXPECT_THROW(reset_signal_log(), StoredFileError);
    EXPECT_THROW(write_settings_record(reset_record()), StoredFileError);
    EXPECT_THROW(write_run_marker(), StoredFileError);
    EXPECT_FALSE(fs::exists(wd.path()));
}

}  // namespace
