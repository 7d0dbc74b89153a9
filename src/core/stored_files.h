#pragma once
// The small state files of the working directory. Every file holds one stored
// value, is written whole through a temporary file and a rename, and is read whole.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/pickle.h"
#include "core/settings.h"

inline constexpr const char* kSettingsFile = "Saved_Credential.p";
inline constexpr const char* kSettingsDamagedFile = "Saved_Credential.p.damaged";
inline constexpr const char* kSignalLogFile = "Log.p";
inline constexpr const char* kRunMarkerFile = "_start_.p";
inline constexpr const char* kStrategyFile = "_strategy_.p";

struct StoredFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Replaces `path` with `bytes`: temporary file in the same folder, flush, rename.
// owner_only gives the file mode 0600. durable also syncs the data to disk before the
// rename. Throws StoredFileError with the reason.
void atomic_write_file(const std::filesystem::path& path, const std::string& bytes, bool owner_only = false,
                       bool durable = true);

// Reads the whole file; throws StoredFileError when it cannot be opened or read.
std::string read_whole_file(const std::filesystem::path& path);

PyValue read_stored(const std::filesystem::path& path);  // throws StoredFileError / PickleError
void write_stored(const std::filesystem::path& path, const PyValue& value, bool owner_only = false,
                  bool durable = true);

// Removes the temporary files that a replacement of one of the files `names` left
// behind when the process was stopped before its rename: ".<name>.tmp<digits>" in
// the working directory, untouched for a minute (a younger one may belong to another
// instance's replacement in progress). Returns how many were removed.
int remove_stale_temporaries(const std::vector<std::string>& names,
                             std::filesystem::file_time_type::duration min_age = std::chrono::minutes(1));

// ---- settings record
PyList read_settings_record();  // throws when missing, damaged or not a list
Settings read_settings();       // read_settings_record + Settings::from_record
void write_settings_record(const PyList& record);
void write_settings(const Settings& s);

enum class SettingsCheck { Passed, ResetMissing, ResetWrongLength, ResetDamaged, KeptUnreadable };
// The validity rule at start, with its standard-output lines. A damaged file (bytes
// that were read and do not parse as a record) is kept as Saved_Credential.p.damaged
// before the reset record replaces it. A file that cannot be read at all (held by
// another program, no access, over the size limit, not a regular file), or a damaged
// one of which no copy can be made, is left as it is: KeptUnreadable, and the caller
// goes on with the reset record in memory. For ResetDamaged and KeptUnreadable,
// `problem` (when given) receives why.
SettingsCheck validate_settings_at_start(std::string* problem = nullptr);

// ---- signal log
// A log that cannot be written (full disk, removed folder) is kept in memory for this
// working directory: read_signal_log returns it until a write succeeds. init and store
// then say so once on the console and standard output, and again when the file is
// written again; reset throws, for start-up to say.
using SignalRecord = PyList;
PyList zero_record();     // 17 integer zeros
void reset_signal_log();  // the start marker [0]
PyList read_signal_log();
bool is_signal_log_start_marker(const PyList& log);
void init_signal_log(size_t pairs);
// Stores `record` at `position`; a log shorter than the position is first padded
// with zero records so a grown scan list never fails.
void store_signal_record(size_t position, const SignalRecord& record);

// The signal log as a scan run keeps it: read once at the start of the run, every
// changed record written through at once (so a stopped run repeats nothing it sent),
// and the file left alone when a record is stored unchanged.
class SignalLogWriter {
public:
    explicit SignalLogWriter(PyList log) : log_(std::move(log)) {}
    // As store_signal_record; answers whether the file was written.
    bool store(size_t position, const SignalRecord& record);
    const PyList& log() const { return log_; }

private:
    PyList log_;
};

// ---- run marker and strategy name
void write_run_marker();
void write_strategy_name(const std::string& name);
