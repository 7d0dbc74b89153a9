// The state files of the working directory, read by the program's own functions:
// the settings check at start, the settings record, the signal log and a record
// stored into it, the run marker and the strategy name. Each run writes the input
// into every file of a working directory of its own in memory (/dev/shm when there).

#include <unistd.h>
#include <cstdio>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/settings.h"
#include "core/stored_files.h"
#include "fuzz_check.h"

namespace fs = std::filesystem;

namespace {

fs::path g_dir;

void remove_dir() {
    std::error_code ec;
    fs::remove_all(g_dir, ec);
}

fs::path own_dir() {
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    g_dir = base / ("vidadiz-fuzz-stored-" + std::to_string(::getpid()));
    fs::create_directories(g_dir);
    std::atexit(remove_dir);
    // The settings check reports on standard output.
    static std::ostringstream sink;
    std::cout.rdbuf(sink.rdbuf());
    return g_dir;
}

// The run works in the folder of its own and leaves it again, so that libFuzzer's
// relative paths (corpus, artifacts) keep their meaning.
struct InOwnDir {
    InOwnDir() : back(fs::current_path()) {
        static const fs::path dir = own_dir();
        fs::current_path(dir);
    }
    ~InOwnDir() { fs::current_path(back); }
    fs::path back;
};

void put(const char* name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

template <typename F>
void expect_words(F&& f) {
    try {
        f();
    } catch (const std::runtime_error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const InOwnDir in_own_dir;
    const std::string bytes = fuzz_bytes(data, size);
    for (const char* name : {kSettingsFile, kSignalLogFile, kRunMarkerFile, kStrategyFile}) put(name, bytes);

    expect_words([] { (void)read_settings(); });
    expect_words([] {
        const SettingsReading r = Settings::read_slots(read_settings_record());
        (void)r.settings.broker();
    });
    expect_words([] { (void)read_stored(kRunMarkerFile); });
    expect_words([] { (void)read_stored(kStrategyFile); });

    // The signal log as a run reads it, then one record stored into it.
    bool log_read = false;
    PyList log;
    expect_words([&] {
        log = read_signal_log();
        log_read = true;
    });
    if (log_read) {
        (void)is_signal_log_start_marker(log);
        const size_t position = log.size() % 7;
        PyList record = zero_record();
        record[0] = PyValue(1);
        store_signal_record(position, record);
        const PyList after = read_signal_log();
        FUZZ_CHECK(after.size() == std::max(log.size(), position + 1));
        FUZZ_CHECK(after[position] == PyValue(record));
        for (size_t i = 0; i < after.size(); ++i)
            if (i != position) FUZZ_CHECK(i < log.size() ? after[i] == log[i] : after[i] == PyValue(zero_record()));
    }

    // Start-up's check: it either passes the file or leaves a reset record that passes.
    std::remove(kSettingsDamagedFile);
    put(kSettingsFile, bytes);
    std::string problem;
    const SettingsCheck check = validate_settings_at_start(&problem);
    // Only a failed copy keeps an unreadable file; say why, since the cause lies outside the input.
    if (check == SettingsCheck::KeptUnreadable) std::fprintf(stderr, "settings check: %s\n", problem.c_str());
    FUZZ_CHECK(check != SettingsCheck::KeptUnreadable);
    const PyList settled = read_settings_record();
    FUZZ_CHECK(settled.size() == kSettingsSlots);
    if (check != SettingsCheck::Passed) FUZZ_CHECK(settled == reset_record());
    return 0;
}
