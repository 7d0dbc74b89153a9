// The candle feed over HTTP: answer shape, the time grid, the synthetic market's
// determinism and forming candle, CSV replay and the refusals.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server_fixture.h"

namespace {

// "YYYY-MM-DD HH:MM:SS" in UTC as milliseconds since 1970.
int64_t parse_utc(const std::string& date) {
    // A date that doesn't parse records a failure but doesn't stop the function; fields left
    // unread stay zero.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    EXPECT_EQ(std::sscanf(date.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &se), 6) << date;
    // Days from the civil date (proleptic Gregorian calendar).
    y -= mo <= 2;
    // Years are counted from March, which puts the leap day last. An era is 400 years, or 146097
    // days, and the adjusted division keeps negative years in the right era.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of the year counted from 1 March. For 2024-03-04 it is (0 + 2) / 5 + 4 - 1 = 3.
    const int64_t doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 2024-03-04 the era is 5 and
    // doe is 8769, so the result is 730485 + 8769 - 719468 = 19786 days.
    const int64_t days = era * 146097 + doe - 719468;
    return ((days * 24 + h) * 60 + mi) * 60000 + se * 1000LL;
}

const std::vector<std::string> kCandleKeys{"date", "open", "high", "low", "close", "sym vol"};

}  // namespace

TEST_F(ServerTest, FeedAnswersNewestFirstOnTheIntervalGrid) {
    start();
    struct Frame {
        const char* name;
        int64_t minutes;
    };
    for (const Frame f :
         {Frame{"5m", 5}, {"15m", 15}, {"30m", 30}, {"1h", 60}, {"4h", 240}, {"1d", 1440}, {"1w", 10080}}) {
        SCOPED_TRACE(f.name);
        auto res = feed("ETHUSDT", f.name, 120);
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
        const auto body = nlohmann::json::parse(res->body);
        ASSERT_EQ(body.size(), 120u);
        const int64_t step = f.minutes * kMinuteMs;
        // The newest candle must be the one containing the clock's time. At 10:30 the 5m candle
        // opens at 10:30 itself, and the 1h candle at 10:00, with its end at 11:00 still ahead.
        const int64_t newest = parse_utc(body[0]["date"]);
        EXPECT_LE(newest, kT0);
        EXPECT_GT(newest + step, kT0);
        for (size_t i = 0; i < body.size(); ++i) {
            const auto& c = body[i];
            std::vector<std::string> keys;
            for (auto it = c.begin(); it != c.end(); ++it) keys.push_back(it.key());
            // Equal counts together with the contains checks rule out extra keys as well as absent
            // ones, whatever order the object iterates in.
            ASSERT_EQ(keys.size(), kCandleKeys.size());
            for (const auto& k : kCandleKeys) EXPECT_TRUE(c.contains(k)) << k;
            // Each place down the list is exactly one step older, so holes and repeats both fail.
            // The cast keeps the subtraction signed.
            EXPECT_EQ(parse_utc(c["date"]), newest - static_cast<int64_t>(i) * step);
            const double o = c["open"], h = c["high"], l = c["low"], cl = c["close"], v = c["sym vol"];
            EXPECT_GE(h, std::max(o, cl));
            EXPECT_LE(l, std::min(o, cl));
            EXPECT_GT(l, 0);
            EXPECT_GE(v, 0);
            // The oldest candle has no neighbour to compare with. Elsewhere a candle opens at
            // exactly the price where the older one closed.
            if (i + 1 < body.size()) {
                EXPECT_EQ(o, body[i + 1]["close"].get<double>()) << "gap at " << i;
            }
        }
    }
    // Weekly candles open on Mondays, 00:00 UTC.
    const auto weekly = candles("ETHUSDT", "1w", 3);
    // Even spacing alone would accept any weekday. 1 January 1970 was a Thursday, so a grid of
    // whole weeks counted from the epoch would open on Thursdays and fail here.
    for (const auto& c : weekly) {
        const std::time_t t = parse_utc(c["date"]) / 1000;
        std::tm tm{};
        gmtime_r(&t, &tm);
        EXPECT_EQ(tm.tm_wday, 1);
        EXPECT_EQ(tm.tm_hour, 0);
    }
}

TEST_F(ServerTest, SyntheticMarketIsDeterministicAndKeepsForming) {
    start();
    const auto first = candles("BTCUSDT", "5m", 300);
    // The pair's letter case must not influence the generated prices.
    EXPECT_EQ(first, candles("btcusdt", "5m", 300));
    EXPECT_NE(first, candles("ETHUSDT", "5m", 300));
    EXPECT_NE(first, candles("BTCUSDT", "15m", 300));

    // A second server computes the same market.
    {
        std::ostringstream other_echo;
        // Has its own clock fixed at kT0 and is queried with the other key, so equality shows that
        // neither the server instance nor the key affects the candles.
        LumoraServer other(settings, other_echo, [] { return kT0; });
        httplib::Client c("127.0.0.1", other.start());
        auto res = c.Get("/api/get_data?apikey=key-two&pair_sym=BTCUSDT&time_frame=5m&numbers=300");
        ASSERT_TRUE(res);
        EXPECT_EQ(nlohmann::json::parse(res->body), first);
    }

    // Later within the same candle: only the newest candle changes, and it grows.
    now = kT0 + 4 * kMinuteMs;
    // The clock is now at 10:34, still inside the candle that opened at 10:30.
    const auto later = candles("BTCUSDT", "5m", 300);
    EXPECT_EQ(later[0]["date"], first[0]["date"]);
    EXPECT_EQ(later[0]["open"], first[0]["open"]);
    EXPECT_GT(later[0]["sym vol"].get<double>(), first[0]["sym vol"].get<double>());
    EXPECT_GE(later[0]["high"].get<double>(), first[0]["high"].get<double>());
    EXPECT_LE(later[0]["low"].get<double>(), first[0]["low"].get<double>());
    // Skips index 0, the forming candle; the 299 finished ones must match exactly.
    EXPECT_TRUE(std::equal(first.begin() + 1, first.end(), later.begin() + 1));

    // Into the next candle: the older ones move down one place unchanged.
    now = kT0 + 5 * kMinuteMs;
    const auto next = candles("BTCUSDT", "5m", 300);
    EXPECT_EQ(parse_utc(next[0]["date"]), kT0 + 5 * kMinuteMs);
    EXPECT_EQ(next[0]["open"], next[0]["close"]);  // just opened
    EXPECT_EQ(next[0]["sym vol"], 0.0);
    EXPECT_EQ(next[0]["open"], next[1]["close"]);
    EXPECT_EQ(next[1]["date"], first[0]["date"]);
    // With the count fixed at 300, a new candle pushes the oldest one out, so first[1] to
    // first[298] must equal next[2] to next[299]. The former first[0] is left out because it was
    // still forming and has since finished; only its date is compared above.
    EXPECT_TRUE(std::equal(first.begin() + 1, first.end() - 1, next.begin() + 2));
}

TEST_F(ServerTest, CsvReplayPlaysTheFileAsIfLive) {
    // Binance's export layout; a header line and a damaged row are skipped, open
    // times are re-stamped onto today's grid.
    std::filesystem::create_directory("data");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // start() runs. Seven data lines less the damaged one leave six rows, numbered 0 to 5 below.
    std::ofstream("data/ETHUSDT-1h.csv")
        << "open_time,open,high,low,close,volume,close_time,quote_volume,count,taker_buy_volume,"
           "taker_buy_quote_volume,ignore\n"
           "1704067200000,100.00,110.00,95.00,105.00,10.5,1704070799999,1000,5,1,1,0\n"
           "1704070800000,105.00,112.00,104.00,111.00,11.0,1704074399999,1000,5,1,1,0\n"
           "1704074400000,111.00,111.50,101.00,102.00,12.0,1704077999999,1000,5,1,1,0\n"
           "1704078000000,oops,1,1,1,1\n"
           "1704081600000,102.00,108.00,100.00,106.00,13.0,1704085199999,1000,5,1,1,0\n"
           "1704085200000,106.00,107.00,99.00,100.00,14.0,1704088799999,1000,5,1,1,0\n"
           "1704088800000,100.00,104.00,98.00,103.00,15.0,1704092399999,1000,5,1,1,0\n";
    settings.data_folder = "data";
    settings.synthetic = false;
    start();  // at 10:30, half past the hour

    // Half of the six rows are history; row 3 is forming, half-way.
    auto c = candles("ETHUSDT", "1h", 100);
    // Asking for 100 yields only what has been played: rows 0 to 2 as history and row 3 in
    // progress.
    ASSERT_EQ(c.size(), 4u);
    const int64_t hour = 60 * kMinuteMs, ten = kT0 - 30 * kMinuteMs;
    const double closes[] = {105, 111, 102};
    // The answer runs newest first while closes runs oldest first, hence 3 - i: i = 1 is the 09:00
    // candle closing at 102, and i = 3 is the 07:00 one closing at 105.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(parse_utc(c[i]["date"]), ten - i * hour);
        EXPECT_EQ(c[i]["close"].get<double>(), closes[3 - i]);
    }
    EXPECT_EQ(c[3]["open"], 100.0);
    EXPECT_EQ(c[3]["high"], 110.0);
    EXPECT_EQ(c[3]["sym vol"], 10.5);
    EXPECT_EQ(parse_utc(c[0]["date"]), ten);
    EXPECT_EQ(c[0]["open"], 102.0);
    EXPECT_EQ(c[0]["close"], 104.0);  // half-way from 102 to 106
    // Volume grows with the elapsed share of the hour: half of row 3's 13.0 is 6.5.
    EXPECT_EQ(c[0]["sym vol"], 6.5);

    // Three hours later the file is through and starts over.
    now = kT0 + 3 * hour;
    c = candles("ETHUSDT", "1h", 3);
    // At 13:30, rows 3, 4 and 5 have taken the 10:00, 11:00 and 12:00 places, and the 13:00 candle
    // is row 0 again. The two behind it therefore close at 103 and 100, the closes of rows 5 and
    // 4.
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0]["open"], 100.0);  // row 0 again, half-way
    EXPECT_EQ(c[1]["close"], 103.0);
    EXPECT_EQ(c[2]["close"], 100.0);

    // Without the synthetic market only the file's pair and interval exist.
    EXPECT_EQ(feed("ETHUSDT", "5m", 10)->status, 404);
    EXPECT_EQ(feed("BTCUSDT", "1h", 10)->status, 404);
}

TEST_F(ServerTest, CsvReplayTakesPrecedenceOnlyForItsInterval) {
    std::filesystem::create_directory("data");
    std::ofstream("data/BTCUSDT-5m.csv") << "1704067200000,1.5,2.5,1.0,2.0,3,1704067499999,0,0,0,0,0\n";
    settings.data_folder = "data";
    start();
    const auto replayed = candles("BTCUSDT", "5m", 10);
    // A single row leaves nothing for history, so the ten requested candles shrink to the one
    // being played.
    ASSERT_EQ(replayed.size(), 1u);
    EXPECT_EQ(replayed[0]["open"], 1.5);
    // The file covers 5m only; the same pair at 1h still comes from the synthetic market and fills
    // the whole request.
    EXPECT_EQ(candles("BTCUSDT", "1h", 10).size(), 10u);
}

TEST_F(ServerTest, FeedRefusesBadQueriesWithAReason) {
    // Makes the pair known to this server; the table below asks for it in lower case and expects
    // it to be accepted.
    settings.extra_pairs = {"PEPEUSDT"};
    start();
    struct Case {
        std::string query;
        int status;
        std::string error;
    };
    // Valid except that numbers is absent, so each case that appends to it tests that one
    // parameter.
    const std::string good = "apikey=key-one&pair_sym=ETHUSDT&time_frame=1h";
    // The limits are probed from both sides: 5000 is accepted and 5001 refused. The digit string
    // too long for a 64-bit integer must be refused like any other bad number, %00 puts a NUL byte
    // inside the pair, and key-on checks that a mere prefix of a valid key is refused.
    const std::vector<Case> cases{
        {"", 400, "missing parameter apikey"},
        {"apikey=key-one&pair_sym=ETHUSDT&time_frame=1h", 400, "missing parameter numbers"},
        {"apikey=key-one&time_frame=1h&numbers=5", 400, "missing parameter pair_sym"},
        {good + "&numbers=abc", 400, "numbers must be"},
        {good + "&numbers=0", 400, "numbers must be"},
        {good + "&numbers=-5", 400, "numbers must be"},
        {good + "&numbers=5001", 400, "numbers must be"},
        {good + "&numbers=1.5", 400, "numbers must be"},
        {good + "&numbers=", 400, "numbers must be"},
        {good + "&numbers=99999999999999999999999", 400, "numbers must be"},
        {"apikey=key-one&pair_sym=ETH/USDT&time_frame=1h&numbers=5", 400, "pair_sym must be"},
        {"apikey=key-one&pair_sym=&time_frame=1h&numbers=5", 400, "pair_sym must be"},
        {"apikey=key-one&pair_sym=ETH%00USDT&time_frame=1h&numbers=5", 400, "pair_sym must be"},
        {"apikey=key-one&pair_sym=ETHUSDT&time_frame=&numbers=5", 400, "time_frame is malformed"},
        {"apikey=wrong&pair_sym=ETHUSDT&time_frame=1h&numbers=5", 401, "invalid apikey"},
        {"apikey=&pair_sym=ETHUSDT&time_frame=1h&numbers=5", 401, "invalid apikey"},
        {"apikey=key-on&pair_sym=ETHUSDT&time_frame=1h&numbers=5", 401, "invalid apikey"},
        {"apikey=key-one&pair_sym=ETHUSDT&time_frame=1hour&numbers=5", 404, "unknown time_frame"},
        {"apikey=key-one&pair_sym=ETHUSDT&time_frame=1M&numbers=5", 404, "unknown time_frame"},
        {"apikey=key-one&pair_sym=NOSUCH1USDT&time_frame=1h&numbers=5", 404, "unknown pair_sym"},
        {"apikey=key-two&pair_sym=pepeusdt&time_frame=1h&numbers=5000", 200, ""},
        {"apikey=key-one&pair_sym=ETHUSDT&time_frame=1w&numbers=1", 200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        auto res = get("/api/get_data?" + c.query);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        const auto body = nlohmann::json::parse(res->body);
        if (c.status == 200) {
            EXPECT_TRUE(body.is_array());
        } else {
            ASSERT_TRUE(body.is_object());
            // rfind with position 0 can match only at the start, so this is a prefix test: the
            // table gives the beginning of the reason, and the server may add detail after it.
            EXPECT_EQ(body["error"].get<std::string>().rfind(c.error, 0), 0u) << body;
        }
    }
}

TEST_F(ServerTest, EmptyKeyOnlyWhenAllowed) {
    // The setting admits the empty key and nothing more: an unknown key still gets 401, and
    // without the setting the empty one does too, as the table of refusals above expects.
    settings.allow_empty_key = true;
    start();
    EXPECT_EQ(feed("ETHUSDT", "5m", 5, "")->status, 200);
    EXPECT_EQ(feed("ETHUSDT", "5m", 5, "nope")->status, 401);
}

TEST_F(ServerTest, AccessLogNamesRequestsWithoutSecrets) {
    settings.access_log = "access.log";
    start();
    ASSERT_EQ(feed("ETHUSDT", "1h", 1000)->status, 200);
    ASSERT_EQ(feed("ETHUSDT", "1h", 10, "bad-key")->status, 401);
    ASSERT_EQ(notify("u", "t", "code-1")->status, 200);
    server_.reset();  // a request is logged after its answer went out
    // The last line can land a moment after the client has its answer: wait for it, bounded.
    std::string log = read_file("access.log");
    // Waits at most 100 times 20 ms, about two seconds, and stops early once three lines are
    // complete. Counting newlines means a half-written line isn't taken for a finished one.
    for (int i = 0; i < 100 && std::count(log.begin(), log.end(), '\n') < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        log = read_file("access.log");
    }
    // A line is written once its answer is out, by the worker that served it, so two
    // requests in quick succession may log in either order.
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // All three lines carry the same timestamp from the test's clock, so sorting orders them by
    // method and then by status, whichever was written first.
    std::sort(lines.begin(), lines.end());
    // Whole lines are compared, so an apikey, a service code or the notification's id or text
    // appearing in one would fail the test.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "2024-03-04 10:30:00\tGET\t/api/get_data\t200\tpair_sym=ETHUSDT\ttime_frame=1h\tnumbers=1000",
                         "2024-03-04 10:30:00\tGET\t/api/get_data\t401\tpair_sym=ETHUSDT\ttime_frame=1h\tnumbers=10",
                         "2024-03-04 10:30:00\tPOST\t/api/data/send_notification\t200",
                     }));
    // getline also accepts a last line without a terminator, so the final newline needs its own
    // check.
    EXPECT_EQ(log.back(), '\n');
}
