/*
 * Checks how a pattern report is worded, drawn and delivered. Fixture tests write a settings file,
 * call the sender or the snapshot function, then compare what the relay and Telegram fakes, the
 * picture recorder, the console bridge and the working directory received. Settings reach the
 * sender through that file, while server addresses, chart series and the time table are
 * process-wide state that is set up and cleared around each fixture test. The remaining tests
 * compare message text and marked chart points directly, with no channel involved.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "core/chart_picture.h"
#include "core/installation.h"
#include "core/shared_state.h"
#include "core/stored_files.h"
#include "fakes/fake_relay.h"
#include "fakes/fake_telegram.h"
#include "notify/channels.h"
#include "patterns/pattern_report.h"
#include "support/test_support.h"

namespace {

// Stands in for the chart library's picture maker: remembers every request and, at that
// moment, how much had been delivered already; answers a few fixed bytes.
class RecordingPictures {
public:
    // Optional probe, called while a picture is being made. When it is left empty, requests are
    // still recorded but no counts are.
    std::function<size_t()> delivered_so_far;

    RecordingPictures() {
        // The lambda captures this, so the maker must be unregistered before the object goes away;
        // the destructor does that.
        set_picture_maker([this](const PictureRequest& r) {
            // The lock is held while the probe runs. The probe must not call requests() or
            // delivered_at_picture(), because std::mutex is not recursive and the call would
            // deadlock.
            std::lock_guard lock(m_);
            // Recorded before the possible throw, so a picture that fails still counts as
            // requested.
            requests_.push_back(r);
            if (delivered_so_far) delivered_at_picture_.push_back(delivered_so_far());
            if (fail) throw std::runtime_error("no paint today");
            return std::string(kPng);
        });
    }
    ~RecordingPictures() { set_picture_maker(nullptr); }
    std::vector<PictureRequest> requests() const {
        std::lock_guard lock(m_);
        return requests_;
    }
    std::vector<size_t> delivered_at_picture() const {
        std::lock_guard lock(m_);
        return delivered_at_picture_;
    }
    // Read on each request, so a test can switch it on between two reports.
    bool fail = false;
    // The hex escape ends at the P, which is no hex digit. There is no zero byte inside, so
    // converting to std::string keeps the whole text.
    static constexpr const char* kPng = "\x89PNG picture bytes";

private:
    // Mutable because the const getters lock it too; they return copies, which stay valid after
    // the lock is released.
    mutable std::mutex m_;
    std::vector<PictureRequest> requests_;
    std::vector<size_t> delivered_at_picture_;
};

// Matches what report() sends at a time frame of 60: 0.87 becomes 87 and 60 minutes becomes 1h.
const std::string kMessage =
    "Pattern report for ETHUSDT on 1h time frame:\ndouble_top on 24 window\nResembles by 87 % .";

// Candles of a pair: `count` candles around `level`, each a little different.
std::shared_ptr<const CandleSeries> candles_of(size_t count, double level) {
    auto c = std::make_shared<CandleSeries>();
    for (size_t i = 0; i < count; ++i) {
        // Closes repeat every nine candles, from level to level + 8. With 40 candles around 2000
        // the last one has i = 39, and 39 % 9 = 3 gives 2003.
        const double close = level + static_cast<double>(i % 9);
        c->opens.push_back(close - 0.5);
        c->highs.push_back(close + 1);
        c->lows.push_back(close - 1);
        c->closes.push_back(close);
    }
    return c;
}

class PatternReport : public ::testing::Test {
protected:
    void SetUp() override {
        set_gui_bridge(bridge);
        Installation inst;
        inst.lumora_base_url = relay.base_url();
        inst.telegram_base_url = telegram.base_url();
        set_installation(inst);
        reset_delivery_streaks();
        TimeTable table{60, {}};
        // Keys run from newest to oldest in steps of 3600 seconds, matching the 60-minute
        // interval. The first key is the newest_key that the snapshot test expects.
        for (std::int64_t i = 0; i < 2000; ++i) table.keys.push_back(1'700'000'000 - 3600 * i);
        g_horizontal_table.set(std::move(table));
    }
    // Runs before the fixture's members are destroyed, so the global bridge and the fake servers'
    // addresses are dropped while their objects still exist.
    void TearDown() override {
        set_gui_bridge(nullptr);
        set_installation(Installation{});
        g_chart_series.set(ChartSeriesSet{});
        g_horizontal_table.set(TimeTable{});
    }

    // The token and chat id must equal those given to the FakeTelegram member. Calling this again
    // replaces the settings used by the next report.
    void save_settings(int method, int time_frame = 60) {
        Settings s;
        s.method = method;
        s.time_frame = time_frame;
        s.signal_token = "123:tok";
        s.signal_chane = "-100777";
        s.connect_id = "conn-1";
        s.service_code = "svc-9";
        write_settings(s);
    }
    // Returns whether the channel took the report. The candles must not be empty, since the last
    // close is read with back().
    bool report(const std::shared_ptr<const CandleSeries>& candles = candles_of(40, 2000)) {
        return send_pattern_message("ETHUSDT", "double_top", 24, 0, 0.87, candles->closes.back(), candles);
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    TempWorkdir dir;
    std::shared_ptr<RecordingBridge> bridge = std::make_shared<RecordingBridge>();
    RecordingPictures pictures;
    FakeRelay relay;
    FakeTelegram telegram{"123:tok", {"-100777"}};
};

}  // namespace

TEST(PatternMessage, ThreeLinesWithThePercentageRoundedHalvesToEven) {
    EXPECT_EQ(compose_pattern_message("ETHUSDT", "1h", "double_top", 24, 0.87), kMessage);
    // The halves go to the even neighbour: 72.5 drops to 72, while 73.5 and 87.5 rise to 74 and
    // 88.
    const std::pair<double, std::string> cases[] = {{0.725, "72"}, {0.735, "74"}, {0.875, "88"}, {1.0, "100"}};
    for (const auto& [r, want] : cases)
        EXPECT_EQ(compose_pattern_message("X", "5m", "flag", 21, r),
                  "Pattern report for X on 5m time frame:\nflag on 21 window\nResembles by " + want + " % .");
}

TEST_F(PatternReport, RelaySnapshotFirstThenNotification) {
    save_settings(kMethodRelay);
    pictures.delivered_so_far = [this] { return relay.notifications().size(); };
    report();

    ASSERT_EQ(relay.notifications().size(), 1u);
    const auto note = relay.notifications()[0];
    EXPECT_EQ(note.field("text"), kMessage);
    EXPECT_EQ(note.field("id"), "conn-1");
    EXPECT_EQ(note.field("code"), "svc-9");
    // This vector holds one element, the number zero: exactly one picture was made, at a moment
    // when nothing had been delivered.
    EXPECT_EQ(pictures.delivered_at_picture(), std::vector<size_t>{0});
    EXPECT_EQ(read_file(kSnapshotFile), RecordingPictures::kPng);
    EXPECT_EQ(bridge->console(),
              (std::vector<std::string>{"*********************\nSending to Ruduvud Iru.... Please wait ...",
                                        "Message is:  \n " + kMessage}));
}

TEST_F(PatternReport, TelegramSnapshotFirstThenMessage) {
    save_settings(kMethodTelegram, 7);
    pictures.delivered_so_far = [this] { return telegram.delivered().size(); };
    report();

    const std::string weekly =
        "Pattern report for ETHUSDT on 1W time frame:\ndouble_top on 24 window\nResembles by 87 % .";
    EXPECT_EQ(telegram.delivered(), std::vector<std::string>{weekly});
    EXPECT_TRUE(telegram.photos().empty());  // chart_image is off by default
    EXPECT_EQ(pictures.delivered_at_picture(), std::vector<size_t>{0});
    EXPECT_EQ(read_file(kSnapshotFile), RecordingPictures::kPng);
    EXPECT_EQ(bridge->console(),
              (std::vector<std::string>{"*********************\nSending to telegram bot.... Please wait ...",
                                        "Message is:  \n " + weekly}));
}

// With chart_image the snapshot travels with the report: one photo, the report its caption.
TEST_F(PatternReport, TelegramWithChartImageSendsTheSnapshotAsThePhoto) {
    // Starts from a copy of the current installation so that the fake servers' addresses set in
    // SetUp are kept.
    Installation inst = *installation();
    inst.telegram_chart_image = true;
    set_installation(inst);
    save_settings(kMethodTelegram);
    EXPECT_TRUE(report());
    const auto photos = telegram.photos();
    ASSERT_EQ(photos.size(), 1u);
    EXPECT_EQ(photos[0].caption, kMessage);
    EXPECT_EQ(photos[0].photo, RecordingPictures::kPng);
    EXPECT_EQ(photos[0].chat_id, "-100777");
    EXPECT_TRUE(telegram.delivered().empty());

    // A picture that cannot be made: the text alone, and a line that says so.
    pictures.fail = true;
    EXPECT_TRUE(report());
    // Still the one photo from the first report; the second report adds only a text message.
    EXPECT_EQ(telegram.photos().size(), 1u);
    EXPECT_EQ(telegram.delivered(), std::vector<std::string>{kMessage});
    int said = 0;
    for (const auto& line : bridge->console()) said += line.find("no paint today") != std::string::npos;
    EXPECT_EQ(said, 1);
}

TEST_F(PatternReport, ReportFileTakesNoSnapshot) {
    save_settings(kMethodFile);
    // Planted beforehand so that an unwanted snapshot would show up as an overwrite.
    write_file(kSnapshotFile, "old picture");
    report();

    EXPECT_TRUE(pictures.requests().empty());
    EXPECT_EQ(read_file(kSnapshotFile), "old picture");
    const std::string report = read_file("Report.txt");
    const std::string in_file = in_report_file(kMessage);
    // Guards the subtraction below: with a shorter file the unsigned difference would wrap and
    // substr would throw.
    ASSERT_GE(report.size(), in_file.size());
    EXPECT_EQ(report.substr(report.size() - in_file.size()), in_file);
    EXPECT_EQ(bridge->console(), (std::vector<std::string>{"*********************\nRecording on Report.txt ...",
                                                           "Message is:  \n " + kMessage}));
}

TEST_F(PatternReport, OtherChannelValuesSendNothing) {
    save_settings(4);
    report();
    EXPECT_TRUE(bridge->console().empty());
    EXPECT_TRUE(pictures.requests().empty());
    EXPECT_TRUE(relay.notifications().empty());
    EXPECT_TRUE(telegram.calls().empty());
    EXPECT_FALSE(std::filesystem::exists("Report.txt"));
}

TEST_F(PatternReport, FailuresReachTheCaller) {
    // A time frame without a label and a missing settings file throw; an unreachable
    // relay is a delivery that may succeed later.
    save_settings(kMethodFile, 3);
    EXPECT_THROW(report(), std::exception);
    std::filesystem::remove(kSettingsFile);
    EXPECT_THROW(report(), std::exception);
    save_settings(kMethodRelay);
    relay.stop();
    EXPECT_FALSE(report());
    // The snapshot is written before the relay is tried, so it remains even though the delivery
    // failed.
    EXPECT_TRUE(std::filesystem::exists(kSnapshotFile));
}

TEST_F(PatternReport, TooFewClosesSendWithoutSnapshot) {
    save_settings(kMethodRelay);
    report(candles_of(24, 2000));  // one close too few for a window of 24 before the newest
    EXPECT_TRUE(pictures.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(kSnapshotFile));
    EXPECT_EQ(relay.texts(), std::vector<std::string>{kMessage});
    // The skip notice comes in addition to the two usual lines, and ahead of them. rfind with
    // position 0 matches only at the start of the string.
    ASSERT_EQ(bridge->console().size(), 3u);
    EXPECT_EQ(bridge->console()[0].rfind("*********************\nPattern snapshot skipped", 0), 0u);
}

// The snapshot draws the reported pair's own candles, whatever the chart panel shows.
TEST_F(PatternReport, SnapshotDrawsTheReportedPairWhenTheChartShowsAnother) {
    ChartSeriesSet shown;
    shown.pair = "BTCUSDT";
    // Far from the reported pair's level of about 2000, so candles taken from the chart panel
    // could not pass for its own.
    shown.g_closes.assign(40, 60000);
    shown.g_load = true;
    g_chart_series.set(shown);
    save_settings(kMethodRelay);
    const auto eth = candles_of(40, 2000);
    report(eth);
    const auto requests = pictures.requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_TRUE(requests[0].series);
    EXPECT_EQ(requests[0].series->pair, "ETHUSDT");
    EXPECT_EQ(requests[0].series->g_closes, eth->closes);
    EXPECT_EQ(requests[0].series->g_highs, eth->highs);
    EXPECT_NE(requests[0].title.find("ETHUSDT"), std::string::npos);
}

TEST_F(PatternReport, SnapshotPointsSitOnTheirOwnCandles) {
    // Closes 0..29 rising, except a dip at 20: the window of 10 before the newest is
    // closes 20..29 (positions 0..9); the picture starts at the window.
    CandleSeries candles;
    // The newest close, 130 at index 30, lies outside the window. The window's last close is 100 +
    // 29 = 129.
    for (int i = 0; i < 31; ++i) candles.closes.push_back(i == 20 ? 5 : 100 + i);
    const auto png = snapshot("ETHUSDT", "1h", candles, "inv_flag", 10, 0);
    ASSERT_TRUE(png);
    EXPECT_EQ(*png, RecordingPictures::kPng);
    const auto requests = pictures.requests();
    ASSERT_EQ(requests.size(), 1u);
    const PictureRequest& r = requests[0];
    // Window positions are shifted by this start to give candle indices: position 0 becomes 20 and
    // position 9 becomes 29.
    EXPECT_EQ(r.first, 20u);
    EXPECT_EQ(r.span_first, 20u);
    EXPECT_EQ(r.span_last, 29u);
    using Points = std::vector<std::pair<size_t, double>>;
    // The first close (also the smallest) twice, and the last.
    EXPECT_EQ(r.key_points, (Points{{20, 5}, {20, 5}, {29, 129}}));
    EXPECT_EQ(r.newest_key, 1'700'000'000);
    EXPECT_EQ(r.interval_minutes, 60);
    // Closes alone are drawn as candles that open, rise and fall at their close.
    EXPECT_EQ(r.series->g_opens, candles.closes);
}

TEST(SnapshotPoints, KeyPointsPerPattern) {
    using Points = std::vector<std::pair<int, double>>;
    // W = 12: thirds cut at 4 and 8 (round(0.333 x 12) = 4), halves at 6.
    const std::vector<double> w = {5, 9, 3, 9, 20, 7, 1, 8, 30, 6, 9, 4};
    struct Case {
        const char* name;
        Points want;
    };
    // For double_top the halves are positions 0 to 5 and 6 to 11. The first has its maximum 20 at
    // 4 and minimum 3 at 2, the second its maximum 30 at 8 and minimum 1 at 6. Adding the first
    // and last closes gives six points, ordered by position. The flag names mark a single extreme
    // between the two ends: the highest close, or the lowest for the inverse ones.
    const Case cases[] = {
        {"inv_flag", {{0, 5}, {6, 1}, {11, 4}}},
        {"inv_flag2", {{0, 5}, {6, 1}, {11, 4}}},
        {"flag2", {{0, 5}, {8, 30}, {11, 4}}},
        {"flag", {{0, 5}, {8, 30}, {11, 4}}},
        // Segment maxima 9 (positions 1 and 3), 8 and 9 (position 10), minima 3, 1, 4:
        // the cut positions 4 (20) and 8 (30) are not marked.
        {"triple_top",
         {{0, 5}, {1, 9}, {1, 9}, {2, 3}, {3, 9}, {3, 9}, {6, 1}, {7, 8}, {10, 9}, {10, 9}, {11, 4}, {11, 4}}},
        {"double_top", {{0, 5}, {2, 3}, {4, 20}, {6, 1}, {8, 30}, {11, 4}}},
    };
    // Duplicates are part of the expected result: an end point that is also a key value appears
    // twice, as position 11 does for triple_top, where 4 is both the last close and the last
    // segment's minimum.
    for (const auto& c : cases) EXPECT_EQ(snapshot_points(c.name, w), c.want) << c.name;
    // A key value found at several positions is marked at each.
    EXPECT_EQ(snapshot_points("flag2", {1, 7, 2, 7, 3, 7}), (Points{{0, 1}, {1, 7}, {3, 7}, {5, 7}, {5, 7}}));
}
