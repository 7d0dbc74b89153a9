#include "journal/journal.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "core/platform.h"
#include "core/sqlite_file.h"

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

// Thrown when SQLite finds the file damaged; `no_database` when it is no database at all.
struct Damaged : JournalDamaged {
    Damaged(const std::string& what, bool no_database_) : JournalDamaged(what), no_database(no_database_) {}
    bool no_database;
};

// The columns of a row as SELECT id, <stored columns> gives them, from column 0.
JournalEntry entry_of(sqlite3_stmt* st) {
    int i = 0;
    const auto text = [&] {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        const int n = sqlite3_column_bytes(st, i++);
        return t ? std::string(t, static_cast<size_t>(n)) : std::string();
    };
    const auto is_null = [&] { return sqlite3_column_type(st, i) == SQLITE_NULL; };
    const auto number = [&] { return sqlite3_column_int64(st, i++); };
    const auto real = [&]() -> std::optional<double> {
        if (is_null()) return ++i, std::nullopt;
        return sqlite3_column_double(st, i++);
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
    return e;
}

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
    std::unique_ptr<SqliteFile> file;  // opening, WAL, the schema's steps: the habits of every SQLite file
    sqlite3* handle = nullptr;
    std::string name;  // the file's name, for failure texts
    Statement insert;

    ~Db() {
        sqlite3_finalize(insert.s);
        insert.s = nullptr;
    }

    [[noreturn]] void fail(int rc) const {
        const std::string reason = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
        const int primary = rc & 0xff;
        if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT)
            throw Damaged(name + ": " + reason, primary == SQLITE_NOTADB);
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

    // SQLite's integrity check (every page, every index against its table); its first
    // complaint, or "" when the file is whole.
    std::string integrity_problem() const {
        Statement st;
        prepare(st, "PRAGMA integrity_check(1)");
        const int rc = sqlite3_step(st.s);
        check(rc);
        const auto* t = rc == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0)) : nullptr;
        std::string answer = t ? t : "";
        std::replace(answer.begin(), answer.end(), '\n', ' ');  // one line on the console
        return answer == "ok" ? std::string() : answer.empty() ? "no answer to the integrity check" : answer;
    }

    // A newer program's journal is refused before anything changes it.
    void connect(const fs::path& path, bool check_integrity) {
        try {
            file = std::make_unique<SqliteFile>(path, kMigrations);
        } catch (const SqliteDamaged& e) {
            throw Damaged(e.what(), e.no_database);
        } catch (const SqliteError& e) {
            throw JournalError(e.what());
        }
        handle = file->handle();
        if (check_integrity)
            if (const std::string problem = integrity_problem(); !problem.empty())
                throw Damaged(name + ": " + problem, false);
        prepare(insert, insert_sql());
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

void Journal::open(const fs::path& path, bool check_integrity) {
    close();
    auto db = std::make_unique<Db>();
    db->name = platform_path_text(path.filename());
    try {
        db->connect(path, check_integrity);
    } catch (const Damaged& e) {
        db.reset();
        set_journal_aside(path, e.no_database ? std::string("is no signal journal (") + e.what() + ")"
                                              : std::string("is damaged (") + e.what() + ")");
        db = std::make_unique<Db>();
        db->name = platform_path_text(path.filename());
        try {
            db->connect(path, false);
        } catch (const Damaged& again) {
            throw JournalError(again.what());
        }
    }
    db_ = std::move(db);
}

fs::path set_journal_aside(const fs::path& path, const std::string& why) {
    try {
        return set_sqlite_file_aside(path, kJournalDamagedSuffix, why, "a new journal is started");
    } catch (const SqliteError& e) {
        throw JournalError(e.what());
    }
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

std::vector<JournalEntry> Journal::recent(std::int64_t since_epoch, std::int64_t until_epoch) const {
    if (!db_) throw JournalError("the signal journal is not open");
    Statement st;
    // Bounded on both sides, the condition leads SQLite to the time index rather than a
    // walk of the whole table in id order.
    db_->prepare(st, "SELECT id, " + joined(stored_columns(), ", ") +
                         " FROM signals WHERE time_utc BETWEEN ?1 AND ?2 ORDER BY id");
    sqlite3_bind_int64(st.s, 1, since_epoch);
    sqlite3_bind_int64(st.s, 2, until_epoch);
    std::vector<JournalEntry> out;
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) out.push_back(entry_of(st.s));
    db_->check(rc);
    return out;
}

const std::string& journal_newest_sql() {
    // The ids come from the time index alone (sorting ids, not rows); only the rows
    // kept are read from the table.
    static const std::string sql = "SELECT id, " + joined(stored_columns(), ", ") +
                                   " FROM signals WHERE id IN (SELECT id FROM signals WHERE time_utc BETWEEN ?1 AND ?2"
                                   " ORDER BY id DESC LIMIT ?3) ORDER BY id DESC";
    return sql;
}

JournalPage Journal::newest(std::int64_t since_epoch, std::int64_t until_epoch, std::size_t limit) const {
    if (!db_) throw JournalError("the signal journal is not open");
    JournalPage page;
    {
        Statement st;
        db_->prepare(st, journal_newest_sql());
        sqlite3_bind_int64(st.s, 1, since_epoch);
        sqlite3_bind_int64(st.s, 2, until_epoch);
        sqlite3_bind_int64(st.s, 3, static_cast<sqlite3_int64>(limit));
        int rc;
        while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) page.entries.push_back(entry_of(st.s));
        db_->check(rc);
    }
    Statement count;
    db_->prepare(count, "SELECT count(*) FROM signals WHERE time_utc BETWEEN ?1 AND ?2");
    sqlite3_bind_int64(count.s, 1, since_epoch);
    sqlite3_bind_int64(count.s, 2, until_epoch);
    const int rc = sqlite3_step(count.s);
    db_->check(rc);
    page.total = rc == SQLITE_ROW ? sqlite3_column_int64(count.s, 0) : 0;
    return page;
}

std::int64_t Journal::delete_older_than(std::int64_t epoch) {
    if (!db_) throw JournalError("the signal journal is not open");
    Statement st;
    db_->prepare(st, "DELETE FROM signals WHERE time_utc < ?1");
    sqlite3_bind_int64(st.s, 1, epoch);
    const int rc = sqlite3_step(st.s);
    if (rc != SQLITE_DONE) db_->fail(rc);
    return sqlite3_changes(db_->handle);
}

std::string local_time_with_offset(std::int64_t epoch) {
    using namespace std::chrono;
    const long long offset = local_utc_offset(static_cast<std::time_t>(epoch));
    const long long wall = epoch + offset;
    long long day = wall / 86400, second = wall % 86400;
    if (second < 0) second += 86400, --day;
    const year_month_day date{sys_days{days{day}}};
    const int shift = static_cast<int>(offset < 0 ? -offset : offset);
    const int of_day = static_cast<int>(second);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d%c%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), of_day / 3600,
                  of_day / 60 % 60, of_day % 60, offset < 0 ? '-' : '+', shift / 3600, shift / 60 % 60);
    return buf;
}

const std::vector<std::string>& journal_columns() {
    static const std::vector<std::string> columns = [] {
        std::vector<std::string> c = {"id"};
        c.insert(c.end(), stored_columns().begin(), stored_columns().end());
        return c;
    }();
    return columns;
}

void Journal::export_csv(const fs::path& csv, const JournalProgress& progress) const {
    if (!db_) throw JournalError("the signal journal is not open");
    const std::int64_t total = count();
    if (progress && !progress(0, total)) return;
    Statement st;
    db_->prepare(st, "SELECT " + joined(journal_columns(), ", ") + " FROM signals ORDER BY id");
    std::string out = joined(journal_columns(), ",") + "\r\n";
    const int n = static_cast<int>(journal_columns().size());
    constexpr int kTimeColumn = 1, kLocalTimeColumn = 2;
    std::int64_t done = 0;
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        for (int i = 0; i < n; ++i) {
            if (i) out += ',';
            if (i == kLocalTimeColumn) {
                out += local_time_with_offset(sqlite3_column_int64(st.s, kTimeColumn));
                continue;
            }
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
                    out += csv_field(std::string(t, static_cast<size_t>(sqlite3_column_bytes(st.s, i))));
                }
            }
        }
        out += "\r\n";
        if (++done % 2000 == 0 && progress && !progress(done, total)) return;
    }
    db_->check(rc);
    try {
        platform_replace_file(csv, out, false, false);
    } catch (const PlatformFileError& e) {
        throw JournalError(e.what());
    }
    if (progress) progress(total, total);
}
