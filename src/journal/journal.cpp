#include "journal/journal.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <iostream>

#include "core/gui_bridge.h"
#include "core/platform.h"

// The database, schema version 1 (PRAGMA user_version = 1):
//
//   meta     key TEXT PRIMARY KEY, value TEXT: who made the file and when
//   signals  one row per report, in the order the reports were made
//     id               INTEGER PRIMARY KEY  order of storing (the clock may go back; ids do not)
//     time_utc         INTEGER  seconds since 1970 when the report was made
//     local_time       TEXT     the local time of day the report shows, HH:MM:SS
//     pair             TEXT     "ETHUSDT"
//     time_frame       TEXT     the report's label: 5m 15m 30m 1h 4h 1d 1W
//     mode             TEXT     single | chained
//     kind             TEXT     rules (single mode) | strategy (chained mode) | pattern
//     channel          TEXT     telegram | relay | file | none (due, but no channel carried it)
//     delivered        INTEGER  1 when the channel took the report, 0 when it failed or there was none
//     r1 .. r16        INTEGER  rules R1..R16 at the newest candle: -1, 0, +1 (0 for pattern reports)
//     strategy_signal  INTEGER  -1, 0, +1 (0 for pattern reports)
//     close            REAL     the pair's newest close, NULL when unknown
//     pattern          TEXT     pattern reports: the pattern's name; NULL otherwise
//     resemblance      REAL     pattern reports: the resemblance as a fraction; NULL otherwise
//   index signals_time on signals(time_utc)
//
// The file runs in WAL mode with one writer at a time; a later version adds a step to
// kMigrations and raises kSchemaVersion, and every older file is brought up to date
// when it is opened.

namespace fs = std::filesystem;

namespace {

const char* const kMigrations[] = {
    // 0 -> 1
    R"(CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
       INSERT INTO meta (key, value) VALUES ('application', 'Vidadiz Crypto Bot'),
                                            ('created_utc', strftime('%s', 'now'));
       CREATE TABLE signals (
         id INTEGER PRIMARY KEY,
         time_utc INTEGER NOT NULL,
         local_time TEXT NOT NULL,
         pair TEXT NOT NULL,
         time_frame TEXT NOT NULL,
         mode TEXT NOT NULL CHECK (mode IN ('single', 'chained')),
         kind TEXT NOT NULL CHECK (kind IN ('rules', 'strategy', 'pattern')),
         channel TEXT NOT NULL CHECK (channel IN ('telegram', 'relay', 'file', 'none')),
         delivered INTEGER NOT NULL CHECK (delivered IN (0, 1)),
         r1 INTEGER NOT NULL, r2 INTEGER NOT NULL, r3 INTEGER NOT NULL, r4 INTEGER NOT NULL,
         r5 INTEGER NOT NULL, r6 INTEGER NOT NULL, r7 INTEGER NOT NULL, r8 INTEGER NOT NULL,
         r9 INTEGER NOT NULL, r10 INTEGER NOT NULL, r11 INTEGER NOT NULL, r12 INTEGER NOT NULL,
         r13 INTEGER NOT NULL, r14 INTEGER NOT NULL, r15 INTEGER NOT NULL, r16 INTEGER NOT NULL,
         strategy_signal INTEGER NOT NULL,
         close REAL,
         pattern TEXT,
         resemblance REAL);
       CREATE INDEX signals_time ON signals (time_utc);)",
};
static_assert(std::size(kMigrations) == Journal::kSchemaVersion);

// Every column but id, in table order; the insert binds them as ?1.. in this order.
const std::vector<std::string>& stored_columns() {
    static const std::vector<std::string> columns = [] {
        std::vector<std::string> c = {"time_utc", "local_time", "pair",    "time_frame",
                                      "mode",     "kind",       "channel", "delivered"};
        for (int r = 1; r <= 16; ++r) c.push_back("r" + std::to_string(r));
        c.insert(c.end(), {"strategy_signal", "close", "pattern", "resemblance"});
        return c;
    }();
    return columns;
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : separator) + p;
    return out;
}

struct Statement {
    sqlite3_stmt* s = nullptr;
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(s); }
};

// Thrown inside open when the file turns out to be no database at all.
struct NotADatabase : JournalError {
    using JournalError::JournalError;
};

std::string insert_sql() {
    std::string marks;
    for (size_t i = 1; i <= stored_columns().size(); ++i) marks += (i > 1 ? ", ?" : "?") + std::to_string(i);
    return "INSERT INTO signals (" + joined(stored_columns(), ", ") + ") VALUES (" + marks + ")";
}

std::string shortest(double v) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

// RFC 4180: quoted when it holds a comma, a quote or a line break; quotes doubled.
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

}  // namespace

struct Journal::Db {
    sqlite3* handle = nullptr;
    std::string name;  // the file's name, for failure texts
    Statement insert;

    ~Db() {
        sqlite3_finalize(insert.s);
        insert.s = nullptr;
        sqlite3_close_v2(handle);
    }

    [[noreturn]] void fail(int rc) const {
        const std::string reason = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
        const int primary = rc & 0xff;
        if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) throw NotADatabase(name + ": " + reason);
        throw JournalError(name + ": " + reason);
    }
    void check(int rc) const {
        if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) fail(rc);
    }
    void exec(const char* sql) const { check(sqlite3_exec(handle, sql, nullptr, nullptr, nullptr)); }
    void prepare(Statement& st, const std::string& sql) const {
        check(sqlite3_prepare_v2(handle, sql.c_str(), -1, &st.s, nullptr));
    }
    std::int64_t integer(const char* sql) const {
        Statement st;
        prepare(st, sql);
        const int rc = sqlite3_step(st.s);
        check(rc);
        return rc == SQLITE_ROW ? sqlite3_column_int64(st.s, 0) : 0;
    }

    void connect(const fs::path& path) {
        const int rc = sqlite3_open_v2(platform_path_text(path).c_str(), &handle,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) fail(rc);
        sqlite3_extended_result_codes(handle, 1);
        sqlite3_busy_timeout(handle, kBusyTimeoutMs);
        // The first statement reads the file's header: a file that is no database fails
        // here, and a newer program's journal is refused before anything changes it.
        const std::int64_t version = integer("PRAGMA user_version");
        if (version > kSchemaVersion)
            throw JournalError(name + ": made by a newer version of the program (schema " + std::to_string(version) +
                               ")");
        exec("PRAGMA journal_mode = WAL");
        exec("PRAGMA synchronous = NORMAL");
        if (version < kSchemaVersion) migrate();
        prepare(insert, insert_sql());
    }

    void migrate() {
        exec("BEGIN IMMEDIATE");
        try {
            // Another program may have set the file up while this one waited for the lock.
            for (std::int64_t version = integer("PRAGMA user_version"); version < kSchemaVersion; ++version)
                exec(kMigrations[version]);
            exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
            exec("COMMIT");
        } catch (...) {
            sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    void insert_row(const JournalEntry& e) {
        sqlite3_stmt* s = insert.s;
        sqlite3_reset(s);
        int i = 0;
        const auto text = [&](const std::string& t) {
            sqlite3_bind_text(s, ++i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        };
        const auto number = [&](std::int64_t v) { sqlite3_bind_int64(s, ++i, v); };
        const auto real = [&](const std::optional<double>& v) {
            if (v && !std::isnan(*v))
                sqlite3_bind_double(s, ++i, *v);
            else
                sqlite3_bind_null(s, ++i);
        };
        number(e.time_utc);
        for (const std::string* t : {&e.local_time, &e.pair, &e.time_frame, &e.mode, &e.kind, &e.channel}) text(*t);
        number(e.delivered ? 1 : 0);
        for (int r : e.rules) number(r);
        number(e.strategy_signal);
        real(e.close);
        if (e.pattern)
            text(*e.pattern);
        else
            sqlite3_bind_null(s, ++i);
        real(e.resemblance);
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) fail(rc);
    }
};

Journal::Journal() = default;
Journal::~Journal() = default;

bool Journal::is_open() const {
    return db_ != nullptr;
}

void Journal::close() {
    db_.reset();
}

void Journal::open(const fs::path& path) {
    close();
    auto db = std::make_unique<Db>();
    db->name = platform_path_text(path.filename());
    try {
        db->connect(path);
    } catch (const NotADatabase& e) {
        db.reset();
        fs::path damaged = path;
        damaged += kJournalDamagedSuffix;
        std::error_code ec;
        fs::remove(damaged, ec);
        fs::rename(path, damaged, ec);
        if (ec) throw JournalError(std::string(e.what()) + "; it cannot be moved aside: " + ec.message());
        for (const char* side : {"-wal", "-shm"}) {
            fs::path p = path;
            fs::remove(p += side, ec);
        }
        const std::string name = platform_path_text(path.filename());
        const std::string line = name + " is no signal journal (" + e.what() + "); it is kept as " + name +
                                 kJournalDamagedSuffix + " and a new journal is started.";
        std::cout << line << std::endl;
        print_console(line);
        db = std::make_unique<Db>();
        db->name = name;
        try {
            db->connect(path);
        } catch (const NotADatabase& again) {
            throw JournalError(again.what());
        }
    }
    db_ = std::move(db);
}

std::int64_t Journal::append(const JournalEntry& entry) {
    if (!db_) throw JournalError("the signal journal is not open");
    db_->insert_row(entry);
    return sqlite3_last_insert_rowid(db_->handle);
}

void Journal::append_all(const std::vector<JournalEntry>& entries) {
    if (!db_) throw JournalError("the signal journal is not open");
    db_->exec("BEGIN IMMEDIATE");
    try {
        for (const auto& e : entries) db_->insert_row(e);
        db_->exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db_->handle, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::int64_t Journal::count() const {
    if (!db_) throw JournalError("the signal journal is not open");
    return db_->integer("SELECT count(*) FROM signals");
}

std::vector<JournalEntry> Journal::recent(std::int64_t since_epoch) const {
    if (!db_) throw JournalError("the signal journal is not open");
    Statement st;
    db_->prepare(st, "SELECT id, " + joined(stored_columns(), ", ") + " FROM signals WHERE time_utc >= ?1 ORDER BY id");
    sqlite3_bind_int64(st.s, 1, since_epoch);
    std::vector<JournalEntry> out;
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        int i = 0;
        const auto text = [&] {
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st.s, i));
            const int n = sqlite3_column_bytes(st.s, i++);
            return t ? std::string(t, n) : std::string();
        };
        const auto is_null = [&] { return sqlite3_column_type(st.s, i) == SQLITE_NULL; };
        const auto number = [&] { return sqlite3_column_int64(st.s, i++); };
        const auto real = [&]() -> std::optional<double> {
            if (is_null()) return ++i, std::nullopt;
            return sqlite3_column_double(st.s, i++);
        };
        JournalEntry e;
        e.id = number();
        e.time_utc = number();
        for (std::string* t : {&e.local_time, &e.pair, &e.time_frame, &e.mode, &e.kind, &e.channel}) *t = text();
        e.delivered = number() != 0;
        for (int& r : e.rules) r = static_cast<int>(number());
        e.strategy_signal = static_cast<int>(number());
        e.close = real();
        if (is_null())
            ++i;
        else
            e.pattern = text();
        e.resemblance = real();
        out.push_back(std::move(e));
    }
    db_->check(rc);
    return out;
}

const std::vector<std::string>& journal_columns() {
    static const std::vector<std::string> columns = [] {
        std::vector<std::string> c = {"id"};
        c.insert(c.end(), stored_columns().begin(), stored_columns().end());
        return c;
    }();
    return columns;
}

void Journal::export_csv(const fs::path& csv) const {
    if (!db_) throw JournalError("the signal journal is not open");
    Statement st;
    db_->prepare(st, "SELECT " + joined(journal_columns(), ", ") + " FROM signals ORDER BY id");
    std::string out = joined(journal_columns(), ",") + "\r\n";
    const int n = static_cast<int>(journal_columns().size());
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        for (int i = 0; i < n; ++i) {
            if (i) out += ',';
            switch (sqlite3_column_type(st.s, i)) {
                case SQLITE_NULL:
                    break;
                case SQLITE_INTEGER:
                    out += std::to_string(sqlite3_column_int64(st.s, i));
                    break;
                case SQLITE_FLOAT:
                    out += shortest(sqlite3_column_double(st.s, i));
                    break;
                default: {
                    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st.s, i));
                    out += csv_field(std::string(t, sqlite3_column_bytes(st.s, i)));
                }
            }
        }
        out += "\r\n";
    }
    db_->check(rc);
    try {
        platform_replace_file(csv, out, false, false);
    } catch (const PlatformFileError& e) {
        throw JournalError(e.what());
    }
}
