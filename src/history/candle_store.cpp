#include "history/candle_store.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

#include "market/time_frames.h"

// The store, schema version 1 (PRAGMA user_version = 1):
//
//   meta     key TEXT PRIMARY KEY, value TEXT: who made the file and when
//   series   id INTEGER PRIMARY KEY, pair TEXT ("ETHUSDT"), frame TEXT (the exchange's
//            interval name: 5m 15m 30m 1h 4h 1d 1w), one row per pair and frame
//   blocks   series INTEGER, block INTEGER (open_time / the block's span), first_open,
//            last_open INTEGER (ms since 1970, UTC), n INTEGER, candles BLOB; key
//            (series, block), WITHOUT ROWID
//
// A block holds the candles of one series that open within one span of 2048 candle
// lengths, by open time, as n records of six little-endian 8-byte values: the open time
// (integer) and open, high, low, close, volume (IEEE doubles). A year of 5-minute candles
// is 52 blocks: reading it back is a copy of the blocks rather than a step per candle,
// which a row per candle made a hundred times slower. Only closed candles are stored.
// WAL mode with one writer at a time; a later version adds a step to kMigrations and
// raises kSchemaVersion.

namespace {

static_assert(std::endian::native == std::endian::little, "blocks are stored as the machine's little-endian values");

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
       CREATE TABLE blocks (
         series INTEGER NOT NULL REFERENCES series (id),
         block INTEGER NOT NULL,
         first_open INTEGER NOT NULL,
         last_open INTEGER NOT NULL,
         n INTEGER NOT NULL,
         candles BLOB NOT NULL,
         PRIMARY KEY (series, block)) WITHOUT ROWID;)",
};
static_assert(std::size(kMigrations) == CandleStore::kSchemaVersion);

constexpr std::int64_t kBlockCandles = 2048;
constexpr size_t kRecordBytes = 6 * 8;

struct Record {
    std::int64_t open_time;
    double v[5];  // open, high, low, close, volume
};
static_assert(sizeof(Record) == kRecordBytes);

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

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The span of one block of `frame`; unknown frames get the 5-minute one (any fixed span
// works, this only sizes the blocks).
std::int64_t block_span(const std::string& frame) {
    for (const TimeFrame& f : time_frames())
        if (frame == f.exchange_interval) return kBlockCandles * f.g_interval * 60'000LL;
    return kBlockCandles * 5 * 60'000LL;
}

// The records of a block's BLOB where SQLite holds it (until its statement moves on),
// read one by one without a copy of the whole block.
class Records {
public:
    Records() = default;
    // Throws SqliteDamaged when the BLOB is not n whole records.
    Records(const SqliteFile& file, const SqliteStatement& st, int column, std::int64_t n) {
        const auto [data, bytes] = st.blob(column);
        if (n < 0 || bytes != static_cast<size_t>(n) * kRecordBytes)
            throw SqliteDamaged(file.name() + ": a block of candles is damaged", 11, false);
        data_ = static_cast<const unsigned char*>(data);
        n_ = static_cast<size_t>(n);
    }
    size_t size() const { return n_; }
    Record operator[](size_t i) const {
        Record r;
        std::memcpy(&r, data_ + i * kRecordBytes, kRecordBytes);
        return r;
    }
    std::vector<Record> copy() const {
        std::vector<Record> out(n_);
        if (n_) std::memcpy(out.data(), data_, n_ * kRecordBytes);
        return out;
    }

private:
    const unsigned char* data_ = nullptr;
    size_t n_ = 0;
};

}  // namespace

struct CandleStore::Db {
    // Large pages: a block of 2048 candles (96 KB) is two pages rather than 25, and a year
    // of a hundred pairs is read with a sixteenth of the read calls.
    explicit Db(const std::filesystem::path& path) : file(path, kMigrations, 65536) {}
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

    // Calls `each(records, first_open, last_open, n, whole)` for every block of the series
    // that holds candles opening in [from, to], in order; `whole` when all of its candles
    // do, and then `records` is read only when `decode_whole` asks for it.
    template <class F>
    void blocks(std::int64_t id, const std::string& frame, std::int64_t from, std::int64_t to, bool decode_whole,
                F&& each) const {
        const std::int64_t span = block_span(frame);
        SqliteStatement st(file,
                           "SELECT first_open, last_open, n, candles FROM blocks WHERE series = ?1 AND block "
                           "BETWEEN ?2 AND ?3 AND last_open >= ?4 AND first_open <= ?5 ORDER BY block");
        st.bind(1, id).bind(2, floor_div(from, span)).bind(3, floor_div(to, span)).bind(4, from).bind(5, to);
        while (st.step()) {
            const std::int64_t first = st.int64(0), last = st.int64(1), n = st.int64(2);
            const bool whole = first >= from && last <= to;
            if (whole && !decode_whole) {
                each(Records(), n, whole);
                continue;
            }
            each(Records(file, st, 3, n), n, whole);
        }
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
    // The rows by block, each block's in the order given.
    const std::int64_t span = block_span(frame);
    std::map<std::int64_t, std::vector<Record>> by_block;
    std::size_t stored = 0;
    for (const StoredCandle& c : rows) {
        if (!storable(c, now_ms)) continue;
        by_block[floor_div(c.open_time, span)].push_back({c.open_time, {c.open, c.high, c.low, c.close, c.volume}});
        ++stored;
    }
    if (stored == 0) return 0;
    try {
        db_->file.transaction([&] {
            const std::int64_t id = *db_->series(pair, frame, true);
            SqliteStatement read(db_->file, "SELECT n, candles FROM blocks WHERE series = ?1 AND block = ?2");
            SqliteStatement write(db_->file,
                                  "INSERT OR REPLACE INTO blocks (series, block, first_open, last_open, n, candles) "
                                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
            for (auto& [block, fresh] : by_block) {
                // Of two new rows with one open time the later wins, and a new row wins
                // over a stored one.
                std::stable_sort(fresh.begin(), fresh.end(),
                                 [](const Record& a, const Record& b) { return a.open_time < b.open_time; });
                std::vector<Record> news;
                for (const Record& r : fresh) {
                    if (!news.empty() && news.back().open_time == r.open_time)
                        news.back() = r;
                    else
                        news.push_back(r);
                }
                read.reset();
                read.bind(1, id).bind(2, block);
                const std::vector<Record> old =
                    read.step() ? Records(db_->file, read, 1, read.int64(0)).copy() : std::vector<Record>();
                std::vector<Record> merged;
                merged.reserve(old.size() + news.size());
                auto o = old.begin();
                for (const Record& r : news) {
                    for (; o != old.end() && o->open_time < r.open_time; ++o) merged.push_back(*o);
                    if (o != old.end() && o->open_time == r.open_time) ++o;
                    merged.push_back(r);
                }
                merged.insert(merged.end(), o, old.end());
                write.reset();
                write.bind(1, id)
                    .bind(2, block)
                    .bind(3, merged.front().open_time)
                    .bind(4, merged.back().open_time)
                    .bind(5, static_cast<std::int64_t>(merged.size()))
                    .bind_blob(6, merged.data(), merged.size() * kRecordBytes);
                write.step();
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
    const auto id = db_->series(pair, frame, false);
    if (!id) return std::nullopt;
    SqliteStatement st(db_->file, "SELECT last_open FROM blocks WHERE series = ?1 ORDER BY block DESC LIMIT 1");
    st.bind(1, *id);
    if (!st.step()) return std::nullopt;
    return st.int64(0);
}

std::optional<std::int64_t> CandleStore::oldest_open_time(const std::string& pair, const std::string& frame,
                                                          std::int64_t from_ms) const {
    const auto id = db_->series(pair, frame, false);
    if (!id) return std::nullopt;
    SqliteStatement st(db_->file,
                       "SELECT first_open, n, candles FROM blocks WHERE series = ?1 AND last_open >= ?2 "
                       "ORDER BY block LIMIT 1");
    st.bind(1, *id).bind(2, from_ms);
    if (!st.step()) return std::nullopt;
    if (st.int64(0) >= from_ms) return st.int64(0);
    const Records records(db_->file, st, 2, st.int64(1));
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i].open_time >= from_ms) return records[i].open_time;
    return std::nullopt;
}

std::int64_t CandleStore::count(const std::string& pair, const std::string& frame, std::int64_t from_ms,
                                std::int64_t to_ms) const {
    const auto id = db_->series(pair, frame, false);
    if (!id) return 0;
    std::int64_t total = 0;
    db_->blocks(*id, frame, from_ms, to_ms, false, [&](const Records& records, std::int64_t n, bool whole) {
        if (whole) return void(total += n);
        for (size_t i = 0; i < records.size(); ++i) {
            const std::int64_t t = records[i].open_time;
            total += t >= from_ms && t <= to_ms;
        }
    });
    return total;
}

StoredSeries CandleStore::load(const std::string& pair, const std::string& frame, std::int64_t from_ms,
                               std::int64_t to_ms, CandleShape shape) const {
    StoredSeries out;
    load_into(out, pair, frame, from_ms, to_ms, shape);
    return out;
}

void CandleStore::load_into(StoredSeries& out, const std::string& pair, const std::string& frame, std::int64_t from_ms,
                            std::int64_t to_ms, CandleShape shape) const {
    CandleSeries& c = out.candles;
    std::vector<double>* values[] = {&c.opens, &c.highs, &c.lows, &c.closes, &c.volumes};
    for (auto* v : values) v->clear();
    out.open_times.clear();
    c.exchange_rows.clear();
    c.dates.clear();
    const auto id = db_->series(pair, frame, false);
    if (!id) return;
    // Sized once: a year of 5-minute candles would otherwise briefly need twice its room.
    const auto n = static_cast<size_t>(count(pair, frame, from_ms, to_ms));
    for (auto* v : values) v->reserve(n);
    out.open_times.reserve(n);
    if (shape == CandleShape::ExchangeRows) c.exchange_rows.reserve(n);
    db_->blocks(*id, frame, from_ms, to_ms, true, [&](const Records& records, std::int64_t, bool) {
        for (size_t i = 0; i < records.size(); ++i) {
            const Record r = records[i];
            if (r.open_time < from_ms || r.open_time > to_ms) continue;
            out.open_times.push_back(r.open_time);
            for (int k = 0; k < 5; ++k) values[k]->push_back(r.v[k]);
            if (shape == CandleShape::ExchangeRows)
                c.exchange_rows.push_back({std::to_string(r.open_time), shortest(r.v[0]), shortest(r.v[1]),
                                           shortest(r.v[2]), shortest(r.v[3]), shortest(r.v[4])});
        }
    });
}

std::vector<std::string> CandleStore::pairs(const std::string& frame) const {
    SqliteStatement st(db_->file,
                       "SELECT pair FROM series WHERE frame = ?1 AND EXISTS "
                       "(SELECT 1 FROM blocks WHERE blocks.series = series.id) ORDER BY pair");
    st.bind(1, frame);
    std::vector<std::string> out;
    while (st.step()) out.push_back(st.text(0));
    return out;
}

void CandleStore::limit_size_for_tests(std::int64_t bytes) {
    const std::int64_t page = db_->file.integer("PRAGMA page_size");
    db_->file.exec(("PRAGMA max_page_count = " + std::to_string(bytes / page)).c_str());
}
