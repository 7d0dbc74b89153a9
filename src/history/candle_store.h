#pragma once
// The local candle store: the closed candles of any pair on any time frame, in
// Candles.sqlite in the working directory, so that a second history download fetches
// only what is new and the scoring reads months of candles without a request. A candle
// is kept once per pair, frame and open time; a page that overlaps what is stored
// replaces those candles (the exchange's later word wins). The candle still forming is
// never stored: it would stay behind as final once it had moved on.
//
//   CandleStore store;                                    // Candles.sqlite, made when missing
//   store.merge("ETHUSDT", "5m", page, now_ms);           // one transaction
//   StoredSeries s = store.load("ETHUSDT", "5m", from_ms, to_ms);
//   score(s.candles, CandleShape::Sequences, s.open_times);
//
// One object is one connection and is not shared between threads; a reader on another
// thread opens its own (WAL lets it read while a download writes).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/candles.h"
#include "core/sqlite_file.h"

inline constexpr const char* kCandleStoreFile = "Candles.sqlite";
// A file that is no database or is damaged is kept as <name>.damaged, one of a newer
// program as <name>.newer (.2, .3 ... when taken), and a new store is started.
inline constexpr const char* kCandleStoreDamagedSuffix = ".damaged";
inline constexpr const char* kCandleStoreNewerSuffix = ".newer";

// One candle as the kline endpoint gives it. Times are milliseconds since 1970, UTC.
struct StoredCandle {
    std::int64_t open_time = 0;
    std::int64_t close_time = 0;  // the candle's last millisecond
    double open = 0, high = 0, low = 0, close = 0, volume = 0;

    bool operator==(const StoredCandle&) const = default;
};

// The candles of one pair and frame as the scoring reads them.
struct StoredSeries {
    CandleSeries candles;                  // oldest first; all closed, none twice
    std::vector<std::int64_t> open_times;  // parallel to the candles
    size_t size() const { return open_times.size(); }
};

inline constexpr std::int64_t kEarliest = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();

// Failures are SqliteError (core/sqlite_file.h) naming the file and the reason;
// disk_full() tells a full disk, after which nothing of the failed merge is stored.
class CandleStore {
public:
    static constexpr int kSchemaVersion = 1;

    // Opens `path`, creating it when missing. A file that is no database, is damaged or
    // was made by a newer program is moved aside with one line on the console and
    // standard output, and a new store is started. Throws SqliteError when the file
    // cannot be opened or set up.
    explicit CandleStore(const std::filesystem::path& path = kCandleStoreFile);
    ~CandleStore();
    CandleStore(CandleStore&&) noexcept;
    CandleStore& operator=(CandleStore&&) noexcept;

    // Stores the candles of `rows` (any order) for the pair and frame ("5m", the
    // exchange's interval name), all or none, in one transaction. A candle whose open
    // time is stored already replaces it; of two rows with one open time the later one
    // wins. Rows whose close_time is at or after `now_ms` are still forming and are left
    // out. Answers how many rows were stored.
    std::size_t merge(const std::string& pair, const std::string& frame, std::span<const StoredCandle> rows,
                      std::int64_t now_ms);

    // Open time of the newest stored candle, and of the oldest at or after `from_ms`;
    // nothing when there is none.
    std::optional<std::int64_t> newest_open_time(const std::string& pair, const std::string& frame) const;
    std::optional<std::int64_t> oldest_open_time(const std::string& pair, const std::string& frame,
                                                 std::int64_t from_ms = kEarliest) const;

    // Candles stored with an open time in [from_ms, to_ms].
    std::int64_t count(const std::string& pair, const std::string& frame, std::int64_t from_ms = kEarliest,
                       std::int64_t to_ms = kLatest) const;

    // The candles with an open time in [from_ms, to_ms], oldest first. With
    // CandleShape::ExchangeRows the exchange_rows are filled too (open time and the five
    // values as text), for readers that follow the exchange's row layout.
    StoredSeries load(const std::string& pair, const std::string& frame, std::int64_t from_ms = kEarliest,
                      std::int64_t to_ms = kLatest, CandleShape shape = CandleShape::Sequences) const;
    // The same into `into`, whose room is kept: a reader going through many pairs one at
    // a time reuses one set of buffers rather than having fresh memory mapped per pair.
    void load_into(StoredSeries& into, const std::string& pair, const std::string& frame,
                   std::int64_t from_ms = kEarliest, std::int64_t to_ms = kLatest,
                   CandleShape shape = CandleShape::Sequences) const;

    // The pairs with candles of `frame`, by name.
    std::vector<std::string> pairs(const std::string& frame) const;

    // Lets the file grow to `bytes` at most, like a disk that fills (tests).
    void limit_size_for_tests(std::int64_t bytes);

private:
    struct Db;
    std::unique_ptr<Db> db_;
};
