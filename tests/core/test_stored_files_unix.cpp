// Stored files where POSIX systems have what Windows lacks: named pipes, symbolic
// links anyone can make, permission bits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "core/stored_files.h"
#include "support/file_size_limit.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// The settings file and the copy of a damaged one hold the same secrets: both are the
// user's alone, whatever mode the damaged file had.
TEST(StoredFilesUnix, TheSettingsFileAndItsDamagedCopyAreMode0600) {
    TempWorkdir wd;
    EXPECT_EQ(validate_settings_at_start(), SettingsCheck::ResetMissing);
    struct stat st {};
    ASSERT_EQ(::stat(kSettingsFile, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    write_file(kSettingsFile, "\x80\x04garbage");
    ::chmod(kSettingsFile, 0644);
    testing::internal::CaptureStdout();
    EXPECT_EQ(validate_settings_at_start(), SettingsCheck::ResetDamaged);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(::stat(kSettingsDamagedFile, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(kSettingsDamagedFile), "\x80\x04garbage");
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
        EXPECT_NE(problem.find("Saved_Credential.p"), std::string::npos) << problem;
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

// Signals that interrupt system calls (a handler without SA_RESTART, as a profiler or
// a fuzzer's alarm installs) must not make the start-up check keep a damaged settings
// file: the copy to Saved_Credential.p.damaged is made again. A timer firing every
// 20 microseconds interrupts about a third of the copies.
TEST(StoredFilesUnix, SignalsDuringTheDamagedCopyDoNotKeepTheDamagedFile) {
    TempWorkdir wd;
    const std::string damaged = "\x80\x02]q\x01(K\x01K\x02";  // a pickle cut short
    struct sigaction quiet = {};
    struct sigaction before = {};
    quiet.sa_handler = [](int) {};
    ASSERT_EQ(::sigaction(SIGALRM, &quiet, &before), 0);
    const itimerval fast{{0, 20}, {0, 20}}, off{};
    testing::internal::CaptureStdout();
    ::setitimer(ITIMER_REAL, &fast, nullptr);
    int kept = 0, wrong = 0;
    for (int round = 0; round < 300; ++round) {
        write_file(kSettingsFile, damaged);
        fs::remove(kSettingsDamagedFile);
        if (validate_settings_at_start() != SettingsCheck::ResetDamaged)
            ++kept;
        else if (read_file(kSettingsDamagedFile) != damaged || read_settings_record() != reset_record())
            ++wrong;
    }
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &before, nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(kept, 0);
    EXPECT_EQ(wrong, 0);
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

// A full disk: every write that cannot complete leaves the old file and says why; the
// signal log goes on in memory, said once, so that the scan does not report the same
// signals again at every run, and reaches the file as soon as there is room.
TEST(StoredFilesUnix, AFullDiskLeavesEveryOldFileAndTheSignalLogGoesOnInMemory) {
    TempWorkdir wd;
    write_settings_record(reset_record());
    write_strategy_name("old plan");
    init_signal_log(1);
    const std::string settings_before = read_file(kSettingsFile);
    const std::string strategy_before = read_file(kStrategyFile);
    const std::string log_before = read_file(kSignalLogFile);
    PyList rec{PyValue("ETHUSDT")};
    for (int i = 0; i < 16; ++i) rec.emplace_back(1);
    rec.emplace_back("NOT");
    PyList bigger = reset_record();
    bigger[kSlotApiKey] = PyValue(std::string(500, 'k'));

    testing::internal::CaptureStdout();
    {
        // Room for the captured output and the old log, not for any of the new files.
        FileSizeLimit full(140);
        ASSERT_LT(log_before.size(), 140u);
        ASSERT_TRUE(full.ok());
        for (const auto& [what, write] : std::initializer_list<std::pair<const char*, std::function<void()>>>{
                 {"Saved_Credential.p", [&] { write_settings_record(bigger); }},
                 {"_strategy_.p", [] { write_strategy_name(std::string(500, 's')); }}}) {
            try {
                write();
                ADD_FAILURE() << what << " was written on a full disk";
            } catch (const StoredFileError& e) {
                EXPECT_NE(std::string(e.what()).find(what), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find("File too large"), std::string::npos) << e.what();
            }
        }
        store_signal_record(2, rec);
        store_signal_record(3, rec);
        EXPECT_EQ(read_signal_log().size(), 4u);
        EXPECT_EQ(read_signal_log()[2], PyValue(rec));
    }
    const std::string full_out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file(kSettingsFile), settings_before);
    EXPECT_EQ(read_file(kStrategyFile), strategy_before);
    EXPECT_EQ(read_file(kSignalLogFile), log_before);
    for (const auto& entry : fs::directory_iterator("."))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    EXPECT_EQ(full_out,
              "Cannot write Log.p: File too large; the signal log is kept in memory until it can be written.\n");

    // Room again: the next store writes what was kept, and says so.
    testing::internal::CaptureStdout();
    store_signal_record(1, rec);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Log.p is written again.\n");
    const PyValue stored = read_stored(kSignalLogFile);
    ASSERT_TRUE(stored.is_list());
    ASSERT_EQ(stored.as_list().size(), 4u);
    EXPECT_EQ(stored.as_list()[0], PyValue(zero_record()));
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(stored.as_list()[i], PyValue(rec));
}

}  // namespace
