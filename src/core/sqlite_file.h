#pragma once
// The habits every SQLite file of the program shares: one connection per object, WAL
// with one writer, a busy wait for a second program in the same folder, a schema
// version in PRAGMA user_version brought up to date by a list of migration steps, and
// a damaged file (or one that is no database, or one of a newer program) moved aside
// under the first free name rather than overwritten.
//
//   SqliteFile db(path, "Candles.sqlite", kSteps, "candle store");   // throws SqliteError
//   SqliteStatement st(db, "SELECT ...");
//   while (st.step()) ... st.int64(0) ...

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

// Failure texts name the file and SQLite's reason ("Candles.sqlite: database or disk is full").
struct SqliteError : std::runtime_error {
    SqliteError(const std::string& what, int code_) : std::runtime_error(what), code(code_) {}
    int code;                // SQLite's extended result code, 0 when the failure is not SQLite's
    bool disk_full() const;  // the disk (or the file's size limit) is full
};
// SQLite found the file malformed, or it is no database at all.
struct SqliteDamaged : SqliteError {
    SqliteDamaged(const std::string& what, int code_, bool no_database_)
        : SqliteError(what, code_), no_database(no_database_) {}
    bool no_database;
};
// The file was made by a newer version of the program.
struct SqliteNewerSchema : SqliteError {
    SqliteNewerSchema(const std::string& what, std::int64_t version_) : SqliteError(what, 0), version(version_) {}
    std::int64_t version;
};

class SqliteFile {
public:
    // How long a write waits for another program that holds the database.
    static constexpr int kBusyTimeoutMs = 1000;

    // Opens or creates `path` and applies every step of `migrations` the file lacks (step
    // i takes schema version i to i + 1) in one transaction. Throws SqliteDamaged,
    // SqliteNewerSchema (before anything is changed) or SqliteError. A new file gets pages
    // of `page_size` bytes (0: SQLite's default); a file once made keeps its own.
    SqliteFile(const std::filesystem::path& path, std::span<const char* const> migrations, int page_size = 0);
    ~SqliteFile();
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    sqlite3* handle() const { return handle_; }
    const std::string& name() const { return name_; }

    [[noreturn]] void fail(int rc) const;
    void check(int rc) const;  // OK, DONE and ROW pass
    void exec(const char* sql) const;
    std::int64_t integer(const char* sql) const;  // the first column of the first row, 0 for none

    // Runs `body` inside BEGIN IMMEDIATE ... COMMIT; anything it throws rolls back.
    template <class F>
    void transaction(F&& body) const {
        exec("BEGIN IMMEDIATE");
        try {
            body();
            exec("COMMIT");
        } catch (...) {
            rollback();
            throw;
        }
    }

private:
    void rollback() const;
    void switch_to_write_ahead_log() const;

    sqlite3* handle_ = nullptr;
    std::string name_;
};

// One prepared statement of a SqliteFile.
class SqliteStatement {
public:
    SqliteStatement(const SqliteFile& db, const std::string& sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bind(int index, double value);
    SqliteStatement& bind(int index, const std::string& value);
    SqliteStatement& bind_blob(int index, const void* data, size_t bytes);
    // True for a row, false when done; throws SqliteError for a failure.
    bool step();
    void reset();  // for another run with new bindings
    std::int64_t int64(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    // The bytes of a BLOB column, valid until the next step or reset.
    std::pair<const void*, size_t> blob(int column) const;
    bool is_null(int column) const;

private:
    const SqliteFile& db_;
    sqlite3_stmt* s_ = nullptr;
};

// Moves `path` aside as <path><suffix>, or <path><suffix>.2, .3 ... when that name is
// taken (no copy replaces another), its write-ahead log beside it, and writes one line
// on the console and standard output: "<name> <why>; it is kept as <new name> and
// <what_follows>." Answers the name it now has. Throws SqliteError when it cannot move it.
std::filesystem::path set_sqlite_file_aside(const std::filesystem::path& path, const std::string& suffix,
                                            const std::string& why, const std::string& what_follows);
