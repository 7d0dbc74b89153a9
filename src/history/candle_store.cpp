#include "history/candle_store.h"

#include <charconv>
#include <cmath>
#include <map>

// The store, schema version 1 (PRAGMA user_version = 1):
//
//   meta     key TEXT PRIMARY KEY, value TEXT: who made the file and when
//   series   id INTEGER PRIMARY KEY, pair TEXT ("ETHUSDT"), frame TEXT (the exchange's
//            interval name: 5m 15m 30m 1h 4h 1d 1w), one row per pair and frame
//   candles  series INTEGER, open_time INTEGER (ms since 1970, UTC), open, high, low,
//            close, volume REAL; key (series, open_time), stored in key order (WITHOUT
//            ROWID), so a pair's span is read in one sweep of neighbouring pages
//
// Only closed candles are stored. WAL mode with one writer at a time; a later version
// adds a step to kMigrations and raises kSchemaVersion.

namespace {

const char* const kMigrations[] = {
    // 0 -> 1
    R"(CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
       INSERT INTO meta (key, value) VALUES ('application', 'Vidadiz Crypto Bot'),
                                            ('created_utc', strftime('%s', 'now'));
       CREATE TABLE series (
         id INTEGER PRIMARY KEY,
         pair TEXT NOT NULL,
         frame TEXT NOT NULL,
         UNIQUE (pair, frame));
       CREATE TABLE candles (
         series INTEGER NOT NULL REFERENCES series (id),
         open_time INTEGER NOT NULL,
         open REAL NOT NULL, high REAL NOT NULL, low REAL NOT NULL, close REAL NOT NULL,
         volume REAL NOT NULL,
         PRIMARY KEY (series, open_time)) WITHOUT ROWID;)",
};
static_assert(std::size(kMigrations) == CandleStore::kSchemaVersion);

constexpr const char* kSelectRange =
    "SELECT open_time, open, high, low, close, volume FROM candles "
    "WHERE series = ?1 AND open_time BETWEEN ?2 AND ?3 ORDER BY open_time";

std::string shortest(double v) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

bool storable(const StoredCandle& c, std::int64_t now_ms) {
    if (c.close_time >= now_ms) return false;  // still forming
    for (double v : {c.open, c.high, c.low, c.close, c.volume})
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

struct CandleStore::Db {
    explicit Db(const std::filesystem::path& path) : file(path, kMigrations) {}
    static std::unique_ptr<Db> open_or_start_anew(const std::filesystem::path& path);

    SqliteFile file;
    std::map<std::pair<std::string, std::string>, std::int64_t> ids;  // known series

    // The series' id; nothing when it has none and `make` is false.
    std::optional<std::int64_t> series(const std::string& pair, const std::string& frame, bool make) {
        const auto key = std::make_pair(pair, frame);
        if (auto it = ids.find(key); it != ids.end()) return it->second;
        if (make)
            SqliteStatement(file, "INSERT OR IGNORE INTO series (pair, frame) VALUES (?1, ?2)")
                .bind(1, pair)
                .bind(2, frame)
                .step();
        SqliteStatement st(file, "SELECT id FROM series WHERE pair = ?1 AND frame = ?2");
        st.bind(1, pair).bind(2, frame);
        if (!st.step()) return std::nullopt;
        return ids[key] = st.int64(0);
    }

    std::optional<std::int64_t> edge(const std::string& pair, const std::string& frame, const char* fn,
                                     std::int64_t from_ms) {
        const auto id = series(pair, frame, false);
        if (!id) return std::nullopt;
        SqliteStatement st(
            file, std::string("SELECT ") + fn + "(open_time) FROM candles WHERE series = ?1 AND open_time >= ?2");
        st.bind(1, *id).bind(2, from_ms);
        if (!st.step() || st.is_null(0)) return std::nullopt;
        return st.int64(0);
    }
};

std::unique_ptr<CandleStore::Db> CandleStore::Db::open_or_start_anew(const std::filesystem::path& path) {
    const char* what_follows = "a new candle store is started";
    try {
        return std::make_unique<CandleStore::Db>(path);
    } catch (const SqliteNewerSchema& e) {
        set_sqlite_file_aside(path, kCandleStoreNewerSuffix, std::string("is of a newer program (") + e.what() + ")",
                              what_follows);
    } catch (const SqliteDamaged& e) {
        set_sqlite_file_aside(path, kCandleStoreDamagedSuffix,
                              std::string(e.no_database ? "is no candle store (" : "is damaged (") + e.what() + ")",
                              what_follows);
    }
    try {
        return std::make_unique<CandleStore::Db>(path);
    } catch (const SqliteDamaged& again) {
        throw SqliteError(again.what(), again.code);
    }
}

CandleStore::CandleStore(const std::filesystem::path& path) : db_(Db::open_or_start_anew(path)) {}
CandleStore::~CandleStore() = default;
CandleStore::CandleStore(CandleStore&&) noexcept = default;
CandleStore& CandleStore::operator=(CandleStore&&) noexcept = default;

std::size_t CandleStore::merge(const std::string& pair, const std::string& frame, std::span<const StoredCandle> rows,
                               std::int64_t now_ms) {
    std::size_t stored = 0;
    try {
        db_->file.transaction([&] {
            const std::int64_t id = *db_->series(pair, frame, true);
            SqliteStatement st(db_->file,
                               "INSERT OR REPLACE INTO candles (series, open_time, open, high, low, close, volume) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
            for (const StoredCandle& c : rows) {
                if (!storable(c, now_ms)) continue;
                st.reset();
                st.bind(1, id)
                    .bind(2, c.open_time)
                    .bind(3, c.open)
                    .bind(4, c.high)
                    .bind(5, c.low)
                    .bind(6, c.close)
                    .bind(7, c.volume);
                st.step();
                ++stored;
            }
        });
    } catch (...) {
        // A series made inside a transaction that rolled back is gone again.
        db_->ids.erase({pair, frame});
        throw;
    }
    return stored;
}

std::optional<std::int64_t> CandleStore::newest_open_time(const std::string& pair, const std::string& frame) const {
    return db_->edge(pair, frame, "max", kEarliest);
}

std::optional<std::int64_t> CandleStore::oldest_open_time(const std::string& pair, const std::string& frame,
                                                          std::int64_t from_ms) const {
    return db_->edge(pair, frame, "min", from_ms);
}

std::int64_t CandleStore::count(const std::string& pair, const std::string& frame, std::int64_t from_ms,
                                std::int64_t to_ms) const {
    const auto id = db_->series(pair, frame, false);
    if (!id) return 0;
    SqliteStatement st(db_->file, "SELECT count(*) FROM candles WHERE series = ?1 AND open_time BETWEEN ?2 AND ?3");
    st.bind(1, *id).bind(2, from_ms).bind(3, to_ms);
    return st.step() ? st.int64(0) : 0;
}

StoredSeries CandleStore::load(const std::string& pair, const std::string& frame, std::int64_t from_ms,
                               std::int64_t to_ms, CandleShape shape) const {
    StoredSeries out;
    const auto id = db_->series(pair, frame, false);
    if (!id) return out;
    // Sized once: a year of 5-minute candles would otherwise briefly need twice its room.
    const auto n = static_cast<size_t>(count(pair, frame, from_ms, to_ms));
    CandleSeries& c = out.candles;
    for (auto* v : {&c.opens, &c.highs, &c.lows, &c.closes, &c.volumes}) v->reserve(n);
    out.open_times.reserve(n);
    if (shape == CandleShape::ExchangeRows) c.exchange_rows.reserve(n);
    SqliteStatement st(db_->file, kSelectRange);
    st.bind(1, *id).bind(2, from_ms).bind(3, to_ms);
    while (st.step()) {
        out.open_times.push_back(st.int64(0));
        c.opens.push_back(st.real(1));
        c.highs.push_back(st.real(2));
        c.lows.push_back(st.real(3));
        c.closes.push_back(st.real(4));
        c.volumes.push_back(st.real(5));
        if (shape == CandleShape::ExchangeRows)
            c.exchange_rows.push_back({std::to_string(st.int64(0)), shortest(st.real(1)), shortest(st.real(2)),
                                       shortest(st.real(3)), shortest(st.real(4)), shortest(st.real(5))});
    }
    return out;
}

std::vector<std::string> CandleStore::pairs(const std::string& frame) const {
    SqliteStatement st(db_->file,
                       "SELECT pair FROM series WHERE frame = ?1 AND EXISTS "
                       "(SELECT 1 FROM candles WHERE candles.series = series.id) ORDER BY pair");
    st.bind(1, frame);
    std::vector<std::string> out;
    while (st.step()) out.push_back(st.text(0));
    return out;
}

void CandleStore::limit_size_for_tests(std::int64_t bytes) {
    const std::int64_t page = db_->file.integer("PRAGMA page_size");
    db_->file.exec(("PRAGMA max_page_count = " + std::to_string(bytes / page)).c_str());
}
