// The state files of the working directory, read and written by Python as the peer.
#include <gtest/gtest.h>

#include <fstream>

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

// Owner-only access is checked where the system differs (test_platform_*).
TEST(StoredFiles, MissingSettingsFileGetsTheResetRecordOwnerOnly) {
    TempWorkdir wd;
    EXPECT_EQ(validate_settings_at_start(), SettingsCheck::ResetMissing);
    EXPECT_EQ(py_load(kSettingsFile), kPyResetRecord);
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

// A process stopped between writing a replacement and renaming it leaves the
// temporary file; the next start removes those of the stored files, once they are a
// minute old, and nothing else.
TEST(StoredFiles, StaleTemporariesOfStoredFilesAreRemovedAndNothingElse) {
    TempWorkdir wd;
    const auto age = [](const char* name, std::chrono::seconds seconds) {
        write_file(name, "x");
        fs::last_write_time(name, fs::file_time_type::clock::now() - seconds);
    };
    age(".Saved_Credential.p.tmp123456", std::chrono::seconds(120));
    age(".Log.p.tmp9", std::chrono::seconds(120));
    age("._strategy_.p.tmp42", std::chrono::seconds(5));  // maybe another instance's save in progress
    age(".Saved_Credential.p.tmpabc", std::chrono::seconds(120));
    age("Saved_Credential.p.tmp1", std::chrono::seconds(120));
    age(".Other.p.tmp1", std::chrono::seconds(120));
    age(".Saved_Credential.p.tmp", std::chrono::seconds(120));
    write_file(kSettingsFile, "kept");
    EXPECT_EQ(remove_stale_temporaries({kSettingsFile, kSignalLogFile, kStrategyFile}), 2);
    EXPECT_FALSE(fs::exists(".Saved_Credential.p.tmp123456"));
    EXPECT_FALSE(fs::exists(".Log.p.tmp9"));
    for (const char* kept : {"._strategy_.p.tmp42", ".Saved_Credential.p.tmpabc", "Saved_Credential.p.tmp1",
                             ".Other.p.tmp1", ".Saved_Credential.p.tmp", kSettingsFile})
        EXPECT_TRUE(fs::exists(kept)) << kept;
}

// Holds for the superuser too: no one can create a file below a path that runs
// through a regular file.
TEST(StoredFiles, UnwritableDirectoryFailsCleanly) {
    TempWorkdir wd;
    write_file("plain", "a regular file");
    EXPECT_THROW(write_stored("plain/Log.p", PyValue(0)), StoredFileError);
    EXPECT_THROW(read_stored("plain/Log.p"), StoredFileError);
    EXPECT_EQ(read_file("plain"), "a regular file");
}

// A settings file nested some hundred thousand levels deep, with 17 or 18 entries,
// is damaged like any other unreadable one; nothing walks it.
TEST(StoredFiles, DeeplyNestedSettingsFileIsDamaged) {
    for (const int entries : {17, 18}) {
        TempWorkdir wd;
        run_python(
            "n=200000\n"
            "open('Saved_Credential.p','wb').write(b'\\x80\\x04](' + b'K\\x00'*" +
            std::to_string(entries - 1) + " + b']'*n + b'a'*(n-1) + b'e.')\n");
        const std::string before = read_file(kSettingsFile);
        EXPECT_EQ(validate_settings_at_start(), SettingsCheck::ResetDamaged) << entries;
        EXPECT_EQ(read_file(kSettingsDamagedFile), before) << entries;
        EXPECT_EQ(py_load(kSettingsFile), kPyResetRecord) << entries;
    }
}

// A record holding itself, or a list holding itself, is a record of 18 entries: it
// stays, is shown as Python shows it, compares and is written back unchanged.
TEST(StoredFiles, SettingsRecordWithACycleStaysAndIsShownAsPythonShowsIt) {
    TempWorkdir wd;
    const std::string make =
        "import pickle\n"
        "r=['secret', 1, 60, 3, 9, None, [1]*16, [0,0,2], list(range(20)), 'pass', 'k'*41, 'chat', 'tok', 'code',"
        " 'id', ['ETHUSDT'], 'kept', [True]*10]\n"
        "r[5]=r\na=[]\na.append(a)\nr[16]=a\n";
    run_python(make + "pickle.dump(r, open('Saved_Credential.p','wb'), protocol=3)\n");
    const std::string before = read_file(kSettingsFile);
    EXPECT_EQ(validate_settings_at_start(), SettingsCheck::Passed);
    EXPECT_EQ(read_file(kSettingsFile), before);

    const PyList record = read_settings_record();
    ASSERT_EQ(record.size(), 18u);
    // Masked in place, as start-up prints it: the cycle in slot 5 is the masked record.
    const std::string masked = run_python(make +
                                          "for i in (0, 9, 10, 12, 13): r[i]='***'\n"
                                          "import sys\nsys.stdout.write(repr(r))");
    EXPECT_EQ(masked_record_repr(record), masked);
    EXPECT_NE(masked.find("[...]"), std::string::npos);
    EXPECT_TRUE(PyValue(record) == PyValue(read_settings_record()));
    EXPECT_THROW(Settings::from_record(record), std::runtime_error);  // slot 5 is no symbol list

    // The start-up probe's write-back (slot 10 cleared) keeps every other slot as it was.
    PyList cleared = record;
    cleared[kSlotApiKey] = PyValue("");
    write_settings_record(cleared);
    EXPECT_EQ(run_python("import pickle,sys\nr=pickle.load(open('Saved_Credential.p','rb'))\n"
                         "sys.stdout.write(repr([r[5] is r, r[16][0] is r[16], r[10], r[9], len(r)]))"),
              "[True, True, '', 'pass', 18]");
}

// The signal log, the run marker and the strategy name are read by the same reader.
TEST(StoredFiles, OtherStoredFilesFollowTheSameRules) {
    TempWorkdir wd;
    for (const char* file : {kSignalLogFile, kRunMarkerFile, kStrategyFile}) {
        run_python(std::string("n=200000\nopen('") + file +
                   "','wb').write(b'\\x80\\x04' + b']'*n + b'a'*(n-1) + b'.')");
        EXPECT_THROW(read_stored(file), PickleError) << file;
        run_python(std::string("import pickle\na=[0]\na.append(a)\npickle.dump(a, open('") + file + "','wb'))");
        EXPECT_EQ(read_stored(file).repr(), "[0, [...]]") << file;
    }
    // A log entry that holds a cycle is compared and replaced like any other.
    run_python("import pickle\na=['ETHUSDT']\na.append(a)\npickle.dump([a, a, [0]*17], open('Log.p','wb'))");
    PyList rec{PyValue("ETHUSDT")};
    for (int i = 0; i < 16; ++i) rec.emplace_back(0);
    rec.emplace_back("NOT");
    const PyList log = read_signal_log();
    EXPECT_FALSE(log[0] == PyValue(rec));
    EXPECT_TRUE(log[0] == log[1]);
    store_signal_record(1, rec);
    EXPECT_EQ(py_load(kSignalLogFile),
              "[['ETHUSDT', [...]], ['ETHUSDT', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'NOT'], "
              "[0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]]");
}

// A settings file that cannot be read and cannot be copied is never replaced: the
// caller goes on with the reset record in memory. Each case holds for the superuser.
TEST(StoredFiles, UnreadableSettingsFileThatCannotBeCopiedIsLeftAsItIs) {
    {
        TempWorkdir wd;  // a folder in its place
        fs::create_directories(std::string(kSettingsFile) + "/inside");
        testing::internal::CaptureStdout();
        EXPECT_EQ(validate_settings_at_start(), SettingsCheck::KeptUnreadable);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Leaving Saved_Credential.p as it is"), std::string::npos) << out;
        EXPECT_EQ(out.find("Let's reset them all"), std::string::npos) << out;
        EXPECT_TRUE(fs::is_directory(std::string(kSettingsFile) + "/inside"));
    }
    {
        TempWorkdir wd;  // damaged, and the copy cannot be made: the file stays
        write_file(kSettingsFile, "\x80\x04garbage");
        fs::create_directories(std::string(kSettingsDamagedFile) + "/inside");
        EXPECT_EQ(validate_settings_at_start(), SettingsCheck::KeptUnreadable);
        EXPECT_EQ(read_file(kSettingsFile), "\x80\x04garbage");
    }
}

// Only bytes that were read and do not parse make a damaged file: a file that could not
// be read is left alone, however it looks, and no copy of it is made.
TEST(StoredFiles, AFileThatCannotBeReadIsNoDamagedFile) {
    TempWorkdir wd;
    {
        std::ofstream big(kSettingsFile, std::ios::binary);
        big.seekp((64 << 20) + 1);  // past the size limit of a stored file
        big.put('\x2e');
    }
    std::string problem;
    EXPECT_EQ(validate_settings_at_start(&problem), SettingsCheck::KeptUnreadable);
    EXPECT_NE(problem.find("too large"), std::string::npos) << problem;
    EXPECT_EQ(fs::file_size(kSettingsFile), (64u << 20) + 2);
    EXPECT_FALSE(fs::exists(kSettingsDamagedFile));
}

// An 18-entry record with slots of the wrong kind is read slot by slot.
TEST(StoredFiles, WrongSlotKindsAreNamedOneByOne) {
    PyList r = reset_record();
    r[kSlotTimeFrame] = PyValue("5");
    r[kSlotApiKey] = PyValue(std::string(41, 'k'));
    r[kSlotSignalChane] = PyValue("chat");
    r[kSlotSymList] = PyValue(PyList{true, PyValue(PyList{}), false, false, false, false, "", "", "", "", ""});
    r[kSlotPatternList] = PyValue(PyList{PyValue::cycle(1)});
    const SettingsReading reading = Settings::read_slots(r);
    ASSERT_EQ(reading.problems.size(), 3u);
    EXPECT_NE(reading.problems[0].find("slot 2 (time_frame)"), std::string::npos) << reading.problems[0];
    EXPECT_NE(reading.problems[1].find("slot 5 (sym_list)"), std::string::npos) << reading.problems[1];
    EXPECT_NE(reading.problems[2].find("slot 17 (pattern_list)"), std::string::npos) << reading.problems[2];
    for (size_t i = 0; i < kSettingsSlots; ++i)
        EXPECT_EQ(reading.usable[i], i != kSlotTimeFrame && i != kSlotSymList && i != kSlotPatternList) << i;
    EXPECT_EQ(reading.settings.api_key, std::string(41, 'k'));
    EXPECT_EQ(reading.settings.signal_chane, "chat");
    EXPECT_EQ(reading.settings.broker(), 1);
    EXPECT_EQ(reading.settings.time_frame, 5);  // the reset value stands in
    EXPECT_EQ(reading.settings.sym_checks, Settings{}.sym_checks);
    EXPECT_THROW(Settings::read_slots(PyList(17, PyValue(0))), std::runtime_error);
}

// The 40-character rule counts characters as Python's len() does, not bytes.
TEST(StoredFiles, KeyLengthCountsCharactersNotBytes) {
    std::string e21, e40, e41;
    for (int i = 0; i < 41; ++i) {
        if (i < 21) e21 += "\xc3\xa9";  // é: two bytes each
        if (i < 40) e40 += "\xc3\xa9";
        e41 += "\xc3\xa9";
    }
    EXPECT_EQ(broker_for_key(e21), 2);  // 42 bytes, 21 characters
    EXPECT_EQ(broker_for_key(e40), 2);
    EXPECT_EQ(broker_for_key(e41), 1);
    EXPECT_EQ(broker_for_key(std::string(10, 'k') + "\xf0\x9f\x94\x91"), 2);  // 14 bytes, 11 characters
    Settings s;
    s.api_key = e21;
    EXPECT_EQ(s.broker(), 2);
    const std::string py =
        run_python("import sys\nk=sys.stdin.buffer.read().decode()\nsys.stdout.write(str(len(k)))", e41);
    EXPECT_EQ(py, "41");
}

}  // namespace
