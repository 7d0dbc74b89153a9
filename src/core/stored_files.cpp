#include "core/stored_files.h"

#include "core/platform.h"

#include <iostream>

namespace fs = std::filesystem;

namespace {

// A stored file of more than this is not one of ours; refusing it bounds memory.
constexpr std::uintmax_t kMaxStoredFile = 64ull << 20;

}  // namespace

void atomic_write_file(const fs::path& path, const std::string& bytes, bool owner_only, bool durable) {
    try {
        platform_replace_file(path, bytes, owner_only, durable);
    } catch (const PlatformFileError& e) {
        throw StoredFileError(e.what());
    }
}

std::string read_whole_file(const fs::path& path) {
    try {
        return platform_read_file(path, kMaxStoredFile);
    } catch (const PlatformFileError& e) {
        throw StoredFileError(e.what());
    }
}

PyValue read_stored(const fs::path& path) {
    return pickle_loads(read_whole_file(path));
}

void write_stored(const fs::path& path, const PyValue& value, bool owner_only, bool durable) {
    atomic_write_file(path, pickle_dumps(value), owner_only, durable);
}

PyList read_settings_record() {
    PyValue v = read_stored(kSettingsFile);
    if (!v.is_list()) throw StoredFileError("Saved_Credential.p does not hold a list");
    return v.as_list();
}

Settings read_settings() {
    return Settings::from_record(read_settings_record());
}

void write_settings_record(const PyList& record) {
    write_stored(kSettingsFile, PyValue(record), true);
}

void write_settings(const Settings& s) {
    write_settings_record(s.to_record());
}

SettingsCheck validate_settings_at_start(std::string* problem) {
    SettingsCheck outcome = SettingsCheck::ResetMissing;
    std::error_code ec;
    // Whatever stands at the path (a link that leads nowhere included) is the user's.
    if (fs::symlink_status(kSettingsFile, ec).type() != fs::file_type::not_found) {
        try {
            const PyList record = read_settings_record();
            if (record.size() == kSettingsSlots) {
                std::cout << "Initial files pass the requirements..." << std::endl;
                return SettingsCheck::Passed;
            }
            outcome = SettingsCheck::ResetWrongLength;
        } catch (const std::exception& e) {
            outcome = SettingsCheck::ResetDamaged;
            std::string why = e.what();
            fs::copy_file(kSettingsFile, kSettingsDamagedFile, fs::copy_options::overwrite_existing, ec);
            if (ec) {
                // Without a copy the reset would lose the file for good: leave it.
                why += "; no copy could be made: " + ec.message();
                if (problem) *problem = why;
                std::cout << "Initial files cannot be read and cannot be copied (" << why
                          << ")...Leaving Saved_Credential.p as it is and going on with the reset settings..."
                          << std::endl;
                return SettingsCheck::KeptUnreadable;
            }
            platform_restrict_to_owner(kSettingsDamagedFile);
            if (problem) *problem = why;
        }
    }
    std::cout << "Initial files DO NOT pass the requirements...Let's reset them all..." << std::endl;
    write_settings_record(reset_record());
    return outcome;
}

PyList zero_record() {
    return PyList(17, PyValue(0));
}

void reset_signal_log() {
    write_stored(kSignalLogFile, PyValue(PyList{PyValue(0)}));
}

PyList read_signal_log() {
    PyValue v = read_stored(kSignalLogFile);
    if (!v.is_list()) throw StoredFileError("Log.p does not hold a list");
    return v.as_list();
}

bool is_signal_log_start_marker(const PyList& log) {
    return log.size() == 1 && (log[0].is_int() || log[0].is_bool()) && log[0].as_int() == 0;
}

// The signal log is rewritten for every pair of every scan and reset at every start, so
// it is replaced atomically but not synced: a power cut can only cost a repeated report.
void init_signal_log(size_t pairs) {
    write_stored(kSignalLogFile, PyValue(PyList(pairs, PyValue(zero_record()))), false, false);
}

void store_signal_record(size_t position, const SignalRecord& record) {
    PyList log = read_signal_log();
    while (log.size() <= position) log.emplace_back(zero_record());
    log[position] = PyValue(record);
    write_stored(kSignalLogFile, PyValue(log), false, false);
}

void write_run_marker() {
    write_stored(kRunMarkerFile, PyValue(0));
}

void write_strategy_name(const std::string& name) {
    write_stored(kStrategyFile, PyValue(name));
}
