#include "core/stored_files.h"

#include "core/gui_bridge.h"
#include "core/platform.h"

#include <iostream>
#include <mutex>
#include <system_error>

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

int remove_stale_temporaries(const std::vector<std::string>& names, fs::file_time_type::duration min_age) {
    const auto now = fs::file_time_type::clock::now();
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        bool ours = false;
        for (const std::string& stored : names) {
            const std::string prefix = "." + stored + ".tmp";
            ours = ours || (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
                            name.find_first_not_of("0123456789", prefix.size()) == std::string::npos);
        }
        std::error_code entry_ec;
        if (!ours || !it->is_regular_file(entry_ec)) continue;
        const auto written = it->last_write_time(entry_ec);
        if (entry_ec || now - written < min_age) continue;
        if (fs::remove(it->path(), entry_ec)) ++removed;
    }
    return removed;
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

namespace {

// The settings record in `bytes`; throws when they do not parse as one.
PyList settings_record_of(const std::string& bytes) {
    PyValue v = pickle_loads(bytes);
    if (!v.is_list()) throw StoredFileError("Saved_Credential.p does not hold a list");
    return v.as_list();
}

// Leaves the file as it is, with its line on standard output.
SettingsCheck keep_unreadable(const std::string& why, std::string* problem) {
    if (problem) *problem = why;
    std::cout << "Initial files cannot be read (" << why
              << ")...Leaving Saved_Credential.p as it is and going on with the reset settings..." << std::endl;
    return SettingsCheck::KeptUnreadable;
}

}  // namespace

SettingsCheck validate_settings_at_start(std::string* problem) {
    SettingsCheck outcome = SettingsCheck::ResetMissing;
    std::error_code ec;
    // Whatever stands at the path (a link that leads nowhere included) is the user's.
    if (fs::symlink_status(kSettingsFile, ec).type() != fs::file_type::not_found) {
        std::string bytes;
        try {
            bytes = read_whole_file(kSettingsFile);
        } catch (const StoredFileError& e) {
            // Not read at all (held by another program, no access, too large, not a file):
            // its bytes may be fine, so it is no damaged file and nothing replaces it.
            return keep_unreadable(e.what(), problem);
        }
        try {
            if (settings_record_of(bytes).size() == kSettingsSlots) {
                std::cout << "Initial files pass the requirements..." << std::endl;
                return SettingsCheck::Passed;
            }
            outcome = SettingsCheck::ResetWrongLength;
        } catch (const std::exception& e) {
            outcome = SettingsCheck::ResetDamaged;
            std::string why = e.what();
            // The copy holds the same secrets: it is the user's alone from its first byte.
            // Without a copy the reset would lose the file for good: leave it.
            try {
                platform_replace_file(kSettingsDamagedFile, bytes, true, true);
            } catch (const PlatformFileError& copy) {
                return keep_unreadable(why + "; no copy could be made: " + copy.what(), problem);
            }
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

namespace {

// A signal log that could not be written (a full disk, say) stays in memory: the scan
// goes on from it, so a report is not sent again at every run only because its record
// did not reach the file. Kept with the file's absolute path; another working
// directory does not see it.
struct UnwrittenLog {
    std::mutex m;
    fs::path path;
    std::optional<PyList> log;
    bool failing = false;
};
UnwrittenLog g_unwritten;

fs::path signal_log_path() {
    std::error_code ec;
    fs::path p = fs::absolute(kSignalLogFile, ec);
    return ec ? fs::path(kSignalLogFile) : p;
}

// Writes the log. A failure keeps it in memory and is said once (or thrown, for the
// caller to say), until a write succeeds again, which is said too.
void write_signal_log(const PyList& log, bool throw_on_failure) {
    const fs::path path = signal_log_path();
    std::string line;
    std::optional<StoredFileError> failure;
    try {
        write_stored(kSignalLogFile, PyValue(log), false, false);
    } catch (const StoredFileError& e) {
        failure = e;
    }
    {
        std::lock_guard lock(g_unwritten.m);
        const bool was_failing = g_unwritten.failing && g_unwritten.path == path;
        g_unwritten.path = path;
        g_unwritten.failing = failure.has_value();
        g_unwritten.log = failure ? std::optional<PyList>(log) : std::nullopt;
        if (failure && !was_failing && !throw_on_failure)
            line = std::string(failure->what()) + "; the signal log is kept in memory until it can be written.";
        if (!failure && was_failing) line = "Log.p is written again.";
    }
    if (!line.empty()) {
        std::cout << line << std::endl;
        print_console(line);
    }
    if (failure && throw_on_failure) throw *failure;
}

}  // namespace

void reset_signal_log() {
    write_signal_log(PyList{PyValue(0)}, true);
}

PyList read_signal_log() {
    {
        std::lock_guard lock(g_unwritten.m);
        if (g_unwritten.log && g_unwritten.path == signal_log_path()) return *g_unwritten.log;
    }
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
    write_signal_log(PyList(pairs, PyValue(zero_record())), false);
}

void store_signal_record(size_t position, const SignalRecord& record) {
    SignalLogWriter(read_signal_log()).store(position, record);
}

bool SignalLogWriter::store(size_t position, const SignalRecord& record) {
    const PyValue value(record);
    if (position < log_.size() && log_[position] == value) return false;
    while (log_.size() <= position) log_.emplace_back(zero_record());
    log_[position] = value;
    write_signal_log(log_, false);
    return true;
}

void write_run_marker() {
    write_stored(kRunMarkerFile, PyValue(0));
}

void write_strategy_name(const std::string& name) {
    write_stored(kStrategyFile, PyValue(name));
}
