// The server's settings file, the kline CSV reader and the synthetic market's shape.

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "candle_time.h"
#include "csv_replay.h"
#include "server_settings.h"
#include "synthetic_market.h"

namespace {

// Checks three building blocks on their own, with no server running: ServerSettings::parse turns
// ini text and a base folder into a settings object, parse_binance_klines turns CSV text into
// sorted rows, and synthetic_candles makes prices up. The settings and CSV tests pass literal text
// and read the fields back. The market tests generate 5000 five-minute candles ending at kT0, then
// measure their returns or look up the patterns planted in them. Pinning the end time to kT0 keeps
// candle indexes independent of the clock.
constexpr int64_t kT0 = 1709548200000;  // Monday 2024-03-04 10:30:00 UTC

}  // namespace

TEST(ServerSettingsTest, ReadsEveryKey) {
    // The second argument is the folder that relative paths are joined to: "csv" becomes
    // "/srv/lumora/csv". The text mixes "=" with and without spaces around it, so trimming is
    // exercised as well.
    const auto s = ServerSettings::parse(
        "; comment\n"
        "[server]\nbind = 127.0.0.2\nport=8099\nlatency_ms = 100 - 300\n"
        "[access]\napi_keys = a , b,,c\nservice_codes=x\nallow_empty_key = yes\n"
        "[candles]\ndata_folder = csv\nsynthetic = off\nextra_pairs = pepeusdt, WIFUSDT\nmax_candles=2000\n"
        "[relay]\nlog = logs/n.log\nmax_body_bytes = 2048\n"
        "[kucoin]\nenabled = no\n",
        "/srv/lumora");
    EXPECT_EQ(s.bind_address, "127.0.0.2");
    EXPECT_EQ(s.port, 8099);
    EXPECT_EQ(s.latency_min_ms, 100);
    EXPECT_EQ(s.latency_max_ms, 300);
    // A single number sets both ends of the range, so 150 gives a minimum and a maximum of 150.
    const auto fixed = ServerSettings::parse("[server]\nlatency_ms=150\n");
    EXPECT_EQ(fixed.latency_min_ms, 150);
    EXPECT_EQ(fixed.latency_max_ms, 150);
    // List items are trimmed and empty ones dropped: "a , b,,c" yields three keys. Keeping the
    // empty item would add an empty string as an accepted key.
    EXPECT_EQ(s.api_keys, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(s.service_codes, std::vector<std::string>{"x"});
    EXPECT_TRUE(s.allow_empty_key);
    EXPECT_EQ(s.data_folder, "/srv/lumora/csv");
    EXPECT_FALSE(s.synthetic);
    // Pairs are upper-cased while reading, so "pepeusdt" in the file matches the upper-case
    // symbols used elsewhere.
    EXPECT_EQ(s.extra_pairs, (std::vector<std::string>{"PEPEUSDT", "WIFUSDT"}));
    EXPECT_EQ(s.max_candles, 2000);
    EXPECT_EQ(s.notification_log, "/srv/lumora/logs/n.log");
    EXPECT_EQ(s.max_body_bytes, 2048u);
    EXPECT_FALSE(s.kucoin);
}

TEST(ServerSettingsTest, DefaultsAreLoopbackAndNoSecrets) {
    const auto s = ServerSettings::parse("", "/srv");
    EXPECT_EQ(s.bind_address, "127.0.0.1");
    EXPECT_EQ(s.port, 0);
    EXPECT_TRUE(s.api_keys.empty());
    EXPECT_TRUE(s.service_codes.empty());
    EXPECT_FALSE(s.allow_empty_key);
    EXPECT_EQ(s.notification_log, "/srv/notifications.log");
    EXPECT_TRUE(is_loopback_address("127.0.0.1"));
    EXPECT_FALSE(is_loopback_address("0.0.0.0"));
}

// Each text holds one fault, among them a misspelt key, a port above 65535, trailing characters
// after a number, a key before any section, a line without "=", a reversed range and a range with
// no upper end. Parsing has to throw for each instead of falling back to a default.
TEST(ServerSettingsTest, RefusesWhatItDoesNotUnderstand) {
    const char* bad[] = {
        "[server]\nprot = 1\n",
        "[server]\nport = 70000\n",
        "[server]\nport = 80x\n",
        "[access]\nallow_empty_key = maybe\n",
        "[candles]\nextra_pairs = ETH/USDT\n",
        "port = 1\n",
        "[server]\njust text\n",
        "[relay]\nmax_body_bytes = 10\n",
        "[server]\nlatency_ms = 300-100\n",
        "[server]\nlatency_ms = -5\n",
        "[server]\nlatency_ms = 100-\n",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(ServerSettings::parse(text), std::runtime_error);
    }
    try {
        ServerSettings::parse("[server]\n\nport = -1\n");
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("line 3: port:", 0), 0u) << e.what();
    }
}

// The rows come out sorted by open time, although the later candle stands first in the text. The
// 16-digit time is divided by 1000, so 1704067200000000 becomes 1704067200000. Header, short,
// non-numeric and contradictory rows are skipped without an error.
TEST(KlineCsvTest, ReadsBinanceExportRows) {
    const auto k = parse_binance_klines(
        "open_time,open,high,low,close,volume,close_time\n"
        "1704070800000,2.5,3.25,2.0,3.0,7,1704074399999,0,0,0,0,0\r\n"
        "1704067200000000,2,2.75,1.5,2.5,5,1704070799999999,0,0,0,0,0\n"  // microseconds
        "1704070800000,9,9,9,9,9,0\n"                                     // same open time again
        "1704074400000,1,2,3\n"                                           // short
        "1704074400000,1,nan,1,1,1,0\n"
        "1704074400000,1,0.5,1,1,1,0\n"  // high below low
        "\n");
    ASSERT_EQ(k.rows.size(), 2u);
    EXPECT_EQ(k.rows[0].open_ms, 1704067200000);
    EXPECT_EQ(k.rows[0].high, 2.75);
    EXPECT_EQ(k.rows[1].open_ms, 1704070800000);
    // Two rows open at 1704070800000. The close of 3.0 shows that the first one in the text is
    // kept and the later row of nines ignored.
    EXPECT_EQ(k.rows[1].close, 3.0);
    EXPECT_EQ(k.rows[1].volume, 7.0);
    EXPECT_EQ(k.decimals, 2);
}

TEST(SyntheticMarketTest, ReturnsHaveRealisticSize) {
    const Interval& five = *find_interval("5m");
    for (const char* pair : {"BTCUSDT", "ETHUSDT", "DOGEUSDT", "1INCHUSDT", "PEPEUSDT"}) {
        SCOPED_TRACE(pair);
        const auto c = synthetic_candles(pair, five, 5000, kT0);
        ASSERT_EQ(c.size(), 5000u);
        std::vector<double> r;
        // The log returns leave out the newest candle, which has only just opened at kT0. With
        // 5000 candles this gives 4998 returns.
        for (size_t i = 1; i + 1 < c.size(); ++i) r.push_back(std::log(c[i].close / c[i - 1].close));
        const double mean = std::accumulate(r.begin(), r.end(), 0.0) / r.size();
        double var = 0;
        for (double x : r) var += (x - mean) * (x - mean);
        const double sd = std::sqrt(var / r.size());
        // The standard deviation of a five-minute return has to lie between 0.05% and 1%.
        EXPECT_GT(sd, 0.0005);
        EXPECT_LT(sd, 0.01);
        const auto [lo, hi] =
            std::minmax_element(c.begin(), c.end(), [](auto& a, auto& b) { return a.close < b.close; });
        EXPECT_LT(hi->close / lo->close, 2.0);  // 17 days of 5-minute candles
    }
}

TEST(SyntheticMarketTest, PlantedPatternsShowInTheCloses) {
    // The textbook outlines of the planted tops, peaks and troughs at these places.
    struct Outline {
        std::string_view name;
        // 0 is the candle just before the pattern and 1 is its last candle. For head and shoulders
        // only the head is listed as a high, so the shoulders are not compared.
        std::vector<double> highs, lows;  // fractions of the pattern's length
    };
    const std::vector<Outline> outlines{
        {"double top", {0.25, 0.75}, {0.0, 0.5, 1.0}},
        {"triple top", {1. / 6, 0.5, 5. / 6}, {0.0, 1. / 3, 2. / 3, 1.0}},
        {"head and shoulders", {0.5}, {0.0, 0.3, 0.7, 1.0}},
    };
    const Interval& five = *find_interval("5m");
    int checked = 0;
    for (const char* pair : {"BTCUSDT", "ETHUSDT", "SOLUSDT", "XRPUSDT"}) {
        // The range includes both ends, so 4999 back from the newest index gives 5000 candles, and
        // c[0] has the index first.
        const int64_t last = candle_index(kT0, five), first = last - 4999;
        const auto c = synthetic_candles(pair, five, 5000, kT0);
        const auto planted = planted_patterns(pair, five, first, last);
        EXPECT_GE(planted.size(), 4u) << pair;
        for (const auto& p : planted) {
            EXPECT_GE(p.length, 24);
            EXPECT_LE(p.length, 60);
            for (const Outline& o : outlines) {
                if (p.name != o.name) continue;
                auto close_at = [&](double x) {
                    // Turns a fraction into a position in c. With a length of 24, x = 0.25 rounds
                    // to 6 and lands on first_index + 5. At x = 0 the candle before the pattern is
                    // read, so a pattern must start after first, or the cast to size_t would wrap.
                    return c[static_cast<size_t>(p.first_index - 1 - first + std::lround(x * p.length))].close;
                };
                double lowest_high = 1e300, highest_low = 0;
                for (double x : o.highs) lowest_high = std::min(lowest_high, close_at(x));
                for (double x : o.lows) highest_low = std::max(highest_low, close_at(x));
                // Even the lowest listed top has to close above the highest listed trough,
                // otherwise the outline would not be visible in the closes.
                EXPECT_GT(lowest_high, highest_low) << pair << " " << p.name << " at " << p.first_index;
                ++checked;
            }
        }
    }
    // Patterns with names outside the outlines are skipped, so without this count the test could
    // pass having compared nothing.
    EXPECT_GT(checked, 0);
}
