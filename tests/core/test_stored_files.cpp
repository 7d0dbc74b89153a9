// The state files of the working directory, read and written by Python as the peer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/stored_files.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

const char* kPyResetRecord =
    "['', 0, 5, 2, 2, [True, True, True, True, False, False, '', '', '', '', ''], "
    "[0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0], [1, 1, 1], "
    "[7, 14, 20, 14, 30, 70, 10, 10, 14, 14, 12, 26, 9, 4, 6, 9, 50, 14, 80, 10], '', '', '', '', '', '', "
    "['ETHUSDT', 'BTCUSDT', 'ETCUSDT', 'BCHUSDT', 'XRPUSDT'], 0, "
    "[False, False, False, False, False, False, False, False, False, False]]";

std::string py_load(const char* file) {
    return run_python(std::string("import pickle,sys\nsys.stdout.write(repr(pickle.load(open('") + file + "','rb'))))");
}

TEST(StoredFiles, MissingSettingsFileGetsTheResetRecordOwnerOnly) {
    TempWorkdir wd;
    EXPECT_EQ(validate_settings_at_start(), SettingsCheck::ResetMissing);
    EXPECT_EQ(py_load(kSettingsFile), kPyResetRecord);
    struct stat st {};
    ASSERT_EQ(::stat(kSettingsFile, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Byte for byte what a Python program writes for the same literal.
    const std::string py = run_python(std::string("import pickle,sys\nsys.stdout.buffer.write(pickle.dumps(") +
                                      kPyResetRecord + ", protocol=4))");
    EXPECT_EQ(read_file(kSettingsFile), py);
}

TEST(StoredFiles, EighteenEntriesOfAnyContentStayByteForByte) {
    TempWorkdir wd;
    run_python("import pickle\npickle.dump([1]*17 + ['x'], open('Saved_Credential.p','wb'), protocol=2)");
    const std::string before = read_file(kSettingsFile);
    EXPECT_EQ(validate_settings_at_start(), SettingsCheck::Passed);
    EXPECT_EQ(read_file(kSettingsFile), before);
}

TEST(StoredFiles, InvalidSettingsFilesAreReset) {
    struct Case {
        const char* name;
        std::string python;  // writes Saved_Credential.p, or empty to use `bytes`
        std::string bytes;
        SettingsCheck expected;
    };
    const Case cases[] = {
        {"17 entries", "pickle.dump([0]*17, open(f,'wb'))", "", SettingsCheck::ResetWrongLength},
        {"19 entries", "pickle.dump([0]*19, open(f,'wb'))", "", SettingsCheck::ResetWrongLength},
        {"not a list", "pickle.dump(18, open(f,'wb'))", "", SettingsCheck::ResetDamaged},
        {"global", "import os\npickle.dump(os.system, open(f,'wb'))", "", SettingsCheck::ResetDamaged},
        {"truncated", "open(f,'wb').write(pickle.dumps([0]*18)[:-5])", "", SettingsCheck::ResetDamaged},
        {"empty file", "", "", SettingsCheck::ResetDamaged},
        {"random bytes", "", std::string("\x13\x99\xfe\x00garbage\x80\x04\x8d", 15), SettingsCheck::ResetDamaged},
        {"huge length", "", std::string("\x80\x04\x8d\xff\xff\xff\xff\xff\xff\x00\x00.", 13),
         SettingsCheck::ResetDamaged},
    };
    for (const Case& c : cases) {
        TempWorkdir wd;
        if (!c.python.empty()) {
            run_python("import pickle\nf='Saved_Credential.p'\n" + c.python);
        } else {
            write_file(kSettingsFile, c.bytes);
        }
        const std::string before = read_file(kSettingsFile);
        EXPECT_EQ(validate_settings_at_start(), c.expected) << c.name;
        EXPECT_EQ(py_load(kSettingsFile), kPyResetRecord) << c.name;
        if (c.expected == SettingsCheck::ResetDamaged) {
            EXPECT_EQ(read_file(kSettingsDamagedFile), before) << c.name;
        }
    }
}

TEST(StoredFiles, SettingsRoundTripThroughTheTypedRecord) {
    TempWorkdir wd;
    Settings s;
    s.api_key = std::string(41, 'k');
    s.time_frame = 7;
    s.sym_texts[2] = "DOGE";
    s.final_pair_sym_list = {"ETHUSDT", "DOGEUSDT"};
    s.cred = PyValue("anything");
    write_settings(s);
    const Settings back = read_settings();
    EXPECT_EQ(back.to_record(), s.to_record());
    EXPECT_EQ(back.broker(), 1);
    s.api_key.resize(40);
    EXPECT_EQ(s.broker(), 2);
}

TEST(StoredFiles, WrongSlotKindsGiveAClearError) {
    PyList r = reset_record();
    r[kSlotTimeFrame] = PyValue("5");
    try {
        Settings::from_record(r);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("slot 2"), std::string::npos);
    }
}

TEST(StoredFiles, SignalLogLifeCycle) {
    TempWorkdir wd;
    reset_signal_log();
    EXPECT_EQ(py_load(kSignalLogFile), "[0]");
    EXPECT_TRUE(is_signal_log_start_marker(read_signal_log()));
    init_signal_log(3);
    PyList rec{PyValue("ETHUSDT")};
    for (int i = 0; i < 16; ++i) rec.emplace_back(i % 3 - 1);
    rec.emplace_back("NOT");
    store_signal_record(0, rec);
    store_signal_record(4, rec);  // the scan list grew: padded with zero records
    const PyList log = read_signal_log();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0], PyValue(rec));
    EXPECT_EQ(log[1], PyValue(zero_record()));
    EXPECT_EQ(log[3], PyValue(zero_record()));
    EXPECT_FALSE(log[1] == log[0]);
    EXPECT_EQ(py_load(kSignalLogFile).substr(0, 16), "[['ETHUSDT', -1,");
    write_run_marker();
    EXPECT_EQ(py_load(kRunMarkerFile), "0");
    write_strategy_name("My plan");
    EXPECT_EQ(py_load(kStrategyFile), "'My plan'");
}

TEST(StoredFiles, UnwritableDirectoryFailsCleanly) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
    TempWorkdir wd;
    fs::permissions(wd.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(validate_settings_at_start(), StoredFileError);
    EXPECT_THROW(reset_signal_log(), StoredFileError);
}

}  // namespace
