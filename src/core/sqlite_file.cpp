/*
 * Wraps an SQLite connection and its prepared statements so that failures surface as exceptions
 * carrying the file's name and the result code. Opening a file checks its schema version, switches
 * it to write-ahead logging and runs the migrations it lacks, in that order. Statements borrow the
 * connection: bind values, step through the rows, read columns, then reset before running again. A
 * file that cannot be used can be moved aside under a free name, which leaves its path open for a
 * new one.
 */
#include "core/sqlite_file.h"

#include <sqlite3.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "core/gui_bridge.h"
#include "core/platform.h"

namespace fs = std::filesystem;

namespace {

fs::path with_suffix(fs::path p, const std::string& suffix) {
    p += suffix;
    return p;
}

}  // namespace

// The low byte of an extended result code is the primary one: 266 & 0xff is 10, a plain I/O error.
bool SqliteError::disk_full() const {
    return (code & 0xff) == SQLITE_FULL;
}

SqliteFile::SqliteFile(const fs::path& path, std::span<const char* const> migrations, int page_size)
    : name_(platform_path_text(path.filename())) {
    const int rc = sqlite3_open_v2(platform_path_text(path).c_str(), &handle_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    try {
        if (rc != SQLITE_OK) fail(rc);
        sqlite3_extended_result_codes(handle_, 1);
        sqlite3_busy_timeout(handle_, kBusyTimeoutMs);
        // The first statement reads the file's header: a file that is no database fails
        // here, and a newer program's file is refused before anything changes it.
        const std::int64_t version = integer("PRAGMA user_version");
        const auto newest = static_cast<std::int64_t>(migrations.size());
        if (version > newest)
            throw SqliteNewerSchema(
                name_ + ": made by a newer version of the program (schema " + std::to_string(version) + ")", version);
        // Only a file with no table yet takes a page size, and only before WAL mode.
        if (version == 0 && page_size > 0) exec(("PRAGMA page_size = " + std::to_string(page_size)).c_str());
        switch_to_write_ahead_log();
        exec("PRAGMA synchronous = NORMAL");
        // migrations[v] takes the schema from version v to v + 1: a file at version 1 with three
        // migrations runs entries 1 and 2, then is marked 3. The version is written in the same
        // transaction, so a failed step does not leave a half-migrated file marked as done.
        if (version < newest)
            transaction([&] {
                // Another program may have set the file up while this one waited for the lock.
                for (std::int64_t v = integer("PRAGMA user_version"); v < newest; ++v)
                    exec(migrations[static_cast<size_t>(v)]);
                exec(("PRAGMA user_version = " + std::to_string(newest)).c_str());
            });
    } catch (...) {
        // The destructor does not run when the constructor throws, so the handle is closed here.
        // SQLite usually hands one out even when opening fails, and closing null does nothing.
        sqlite3_close_v2(handle_);
        throw;
    }
}

SqliteFile::~SqliteFile() {
    sqlite3_close_v2(handle_);
}

void SqliteFile::fail(int rc) const {
    // There is no handle when SQLite could not allocate one; the text then comes from the code
    // alone. The message is copied before anyone closes the handle.
    const std::string reason = handle_ ? sqlite3_errmsg(handle_) : sqlite3_errstr(rc);
    const int primary = rc & 0xff;
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT)
        throw SqliteDamaged(name_ + ": " + reason, rc, primary == SQLITE_NOTADB);
    throw SqliteError(name_ + ": " + reason, rc);
}

void SqliteFile::check(int rc) const {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) fail(rc);
}

void SqliteFile::exec(const char* sql) const {
    check(sqlite3_exec(handle_, sql, nullptr, nullptr, nullptr));
}

// Gives 0 when the query returns no row.
std::int64_t SqliteFile::integer(const char* sql) const {
    SqliteStatement st(*this, sql);
    return st.step() ? st.int64(0) : 0;
}

void SqliteFile::rollback() const {
    // The result is ignored on purpose: after some errors, such as a full disk, SQLite may have
    // rolled back by itself, and this statement then fails harmlessly.
    sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Two programs opening a new file at once both read its header and then both want to
// rewrite it; SQLite refuses one of them at once rather than let them wait on each
// other, without asking the busy handler. That refusal is retried for the busy wait.
void SqliteFile::switch_to_write_ahead_log() const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        const int rc = sqlite3_exec(handle_, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
        // Success, any other error and a refusal past the deadline all end here; check throws for
        // the last two.
        if ((rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= until) return check(rc);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The file must outlive the statement, which uses its connection throughout. If preparing fails,
// SQLite leaves the statement null, so nothing needs finalizing.
SqliteStatement::SqliteStatement(const SqliteFile& db, const std::string& sql) : db_(db) {
    db_.check(sqlite3_prepare_v2(db_.handle(), sql.c_str(), -1, &s_, nullptr));
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(s_);
}

// Parameters count from 1, whereas the column readers below count from 0.
SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
    db_.check(sqlite3_bind_int64(s_, index, value));
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value) {
    db_.check(sqlite3_bind_double(s_, index, value));
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary may be passed.
    db_.check(sqlite3_bind_text(s_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
    return *this;
}

SqliteStatement& SqliteStatement::bind_blob(int index, const void* data, size_t bytes) {
    // A null `data` binds NULL, not an empty blob.
    db_.check(sqlite3_bind_blob64(s_, index, data, static_cast<sqlite3_uint64>(bytes), SQLITE_TRANSIENT));
    return *this;
}

bool SqliteStatement::step() {
    const int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Resetting makes the statement usable again after the error; the connection keeps the error's
    // message for fail to read.
    sqlite3_reset(s_);
    db_.fail(rc);
}

// Bound values survive a reset, so only those that change need binding again.
void SqliteStatement::reset() {
    sqlite3_reset(s_);
}

// NULL reads as 0 here and in real; is_null tells them apart.
std::int64_t SqliteStatement::int64(int column) const {
    return sqlite3_column_int64(s_, column);
}

double SqliteStatement::real(int column) const {
    return sqlite3_column_double(s_, column);
}

std::string SqliteStatement::text(int column) const {
    // The text is fetched before its length, because fetching may convert the value to UTF-8 and
    // change its size. NULL gives an empty string.
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s_, column));
    return t ? std::string(t, static_cast<size_t>(sqlite3_column_bytes(s_, column))) : std::string();
}

// The bytes belong to SQLite and last only until the next step, reset or destruction of the
// statement: copy them to keep them. An empty blob gives a null pointer.
std::pair<const void*, size_t> SqliteStatement::blob(int column) const {
    const void* data = sqlite3_column_blob(s_, column);
    return {data, static_cast<size_t>(sqlite3_column_bytes(s_, column))};
}

// Ask this before reading the column, since a converting read can leave its type undefined.
bool SqliteStatement::is_null(int column) const {
    return sqlite3_column_type(s_, column) == SQLITE_NULL;
}

fs::path set_sqlite_file_aside(const fs::path& path, const std::string& suffix, const std::string& why,
                               const std::string& what_follows) {
    fs::path kept = with_suffix(path, suffix);
    std::error_code ec;
    // With suffix ".bad" the names tried are ".bad", ".bad.2", ".bad.3" and so on. A leftover log
    // also rules a name out, as SQLite would take it for the log of the file moved there.
    for (int n = 2; fs::exists(kept, ec) || fs::exists(with_suffix(kept, "-wal"), ec); ++n)
        kept = with_suffix(path, suffix + "." + std::to_string(n));
    const std::string name = platform_path_text(path.filename());
    fs::rename(path, kept, ec);
    // Code 0 marks a failure of the file system, not of SQLite.
    if (ec) throw SqliteError(name + " " + why + "; it cannot be moved aside: " + ec.message(), 0);
    // Committed rows may still be in the write-ahead log: it goes with the file.
    if (fs::exists(with_suffix(path, "-wal"), ec)) fs::rename(with_suffix(path, "-wal"), with_suffix(kept, "-wal"), ec);
    fs::remove(with_suffix(path, "-wal"), ec);
    // The "-shm" file is only an index of the log, which SQLite rebuilds, so it is not kept.
    fs::remove(with_suffix(path, "-shm"), ec);
    const std::string line =
        name + " " + why + "; it is kept as " + platform_path_text(kept.filename()) + " and " + what_follows + ".";
    std::cout << line << std::endl;
    print_console(line);
    return kept;
}
