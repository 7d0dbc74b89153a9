#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/installation.h"
#include "core/shared_state.h"
#include "core/stored_files.h"
#include "fakes/fake_relay.h"
#include "fakes/fake_telegram.h"
#include "patterns/pattern_report.h"
#include "support/test_support.h"

namespace {

// Remembers, at the moment of the snapshot, how much had been delivered already.
class SnapshotBridge : public RecordingBridge {
public:
    std::function<size_t()> delivered_so_far;
    std::vector<size_t> delivered_at_snapshot;

    bool pattern_snapshot(const std::vector<SnapshotPoint>& points, const std::string& file) override {
        if (delivered_so_far) delivered_at_snapshot.push_back(delivered_so_far());
        return RecordingBridge::pattern_snapshot(points, file);
    }
};

const std::string kMessage =
    "Pattern report for ETHUSDT on 1h time frame:\ndouble_top on 24 window\nResembles by 87 % .";

class PatternReport : public ::testing::Test {
protected:
    void SetUp() override {
        set_gui_bridge(bridge);
        Installation inst;
        inst.lumora_base_url = relay.base_url();
        inst.telegram_base_url = telegram.base_url();
        set_installation(inst);
        publish_chart(40);
    }
    void TearDown() override {
        set_gui_bridge(nullptr);
        set_installation(Installation{});
        g_chart_series.set(ChartSeriesSet{});
        g_horizontal_table.set(TimeTable{});
    }

    static void publish_chart(size_t closes) {
        ChartSeriesSet set;
        for (size_t i = 0; i < closes; ++i) set.g_closes.push_back(100 + static_cast<double>(i % 9));
        set.g_load = true;
        g_chart_series.set(std::move(set));
        TimeTable table{60, {}};
        for (std::int64_t i = 0; i < 2000; ++i) table.keys.push_back(1'700'000'000 - 3600 * i);
        g_horizontal_table.set(std::move(table));
    }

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

    TempWorkdir dir;
    std::shared_ptr<SnapshotBridge> bridge = std::make_shared<SnapshotBridge>();
    FakeRelay relay;
    FakeTelegram telegram{"123:tok", {"-100777"}};
};

}  // namespace

TEST(PatternMessage, ThreeLinesWithThePercentageRoundedHalvesToEven) {
    EXPECT_EQ(compose_pattern_message("ETHUSDT", "1h", "double_top", 24, 0.87), kMessage);
    const std::pair<double, std::string> cases[] = {{0.725, "72"}, {0.735, "74"}, {0.875, "88"}, {1.0, "100"}};
    for (const auto& [r, want] : cases)
        EXPECT_EQ(compose_pattern_message("X", "5m", "flag", 21, r),
                  "Pattern report for X on 5m time frame:\nflag on 21 window\nResembles by " + want + " % .");
}

TEST_F(PatternReport, RelaySnapshotFirstThenNotification) {
    save_settings(kMethodRelay);
    bridge->delivered_so_far = [this] { return relay.notifications().size(); };
    send_pattern_message("ETHUSDT", "double_top", 24, 0, 0.87);

    ASSERT_EQ(relay.notifications().size(), 1u);
    const auto note = relay.notifications()[0];
    EXPECT_EQ(note.field("text"), kMessage);
    EXPECT_EQ(note.field("id"), "conn-1");
    EXPECT_EQ(note.field("code"), "svc-9");
    EXPECT_EQ(bridge->delivered_at_snapshot, std::vector<size_t>{0});
    EXPECT_TRUE(std::filesystem::exists(kSnapshotFile));
    EXPECT_EQ(bridge->console(),
              (std::vector<std::string>{"*********************\nSending to Ruduvud Iru.... Please wait ...",
                                        "Message is:  \n " + kMessage}));
}

TEST_F(PatternReport, TelegramSnapshotFirstThenMessage) {
    save_settings(kMethodTelegram, 7);
    bridge->delivered_so_far = [this] { return telegram.delivered().size(); };
    send_pattern_message("ETHUSDT", "double_top", 24, 0, 0.87);

    const std::string weekly =
        "Pattern report for ETHUSDT on 1W time frame:\ndouble_top on 24 window\nResembles by 87 % .";
    EXPECT_EQ(telegram.delivered(), std::vector<std::string>{weekly});
    EXPECT_EQ(bridge->delivered_at_snapshot, std::vector<size_t>{0});
    EXPECT_TRUE(std::filesystem::exists(kSnapshotFile));
    EXPECT_EQ(bridge->console(),
              (std::vector<std::string>{"*********************\nSending to telegram bot.... Please wait ...",
                                        "Message is:  \n " + weekly}));
}

TEST_F(PatternReport, ReportFileTakesNoSnapshot) {
    save_settings(kMethodFile);
    write_file(kSnapshotFile, "old picture");
    send_pattern_message("ETHUSDT", "double_top", 24, 0, 0.87);

    EXPECT_TRUE(bridge->snapshots().empty());
    EXPECT_EQ(read_file(kSnapshotFile), "old picture");
    const std::string report = read_file("Report.txt");
    const std::string in_file = in_report_file(kMessage);
    ASSERT_GE(report.size(), in_file.size());
    EXPECT_EQ(report.substr(report.size() - in_file.size()), in_file);
    EXPECT_EQ(bridge->console(), (std::vector<std::string>{"*********************\nRecording on Report.txt ...",
                                                           "Message is:  \n " + kMessage}));
}

TEST_F(PatternReport, OtherChannelValuesSendNothing) {
    save_settings(4);
    send_pattern_message("ETHUSDT", "double_top", 24, 0, 0.87);
    EXPECT_TRUE(bridge->console().empty());
    EXPECT_TRUE(bridge->snapshots().empty());
    EXPECT_TRUE(relay.notifications().empty());
    EXPECT_TRUE(telegram.calls().empty());
    EXPECT_FALSE(std::filesystem::exists("Report.txt"));
}

TEST_F(PatternReport, FailuresReachTheCaller) {
    // A time frame without a label and a missing settings file throw; an unreachable
    // relay is a delivery that may succeed later.
    save_settings(kMethodFile, 3);
    EXPECT_THROW(send_pattern_message("ETHUSDT", "double_top", 24, 0, 0.87), std::exception);
    std::filesystem::remove(kSettingsFile);
    EXPECT_THROW(send_pattern_message("ETHUSDT", "double_top", 24, 0, 0.87), std::exception);
    save_settings(kMethodRelay);
    relay.stop();
    EXPECT_FALSE(send_pattern_message("ETHUSDT", "double_top", 24, 0, 0.87));
    EXPECT_TRUE(std::filesystem::exists(kSnapshotFile));
}

TEST_F(PatternReport, MissingChartClosesSendWithoutSnapshot) {
    save_settings(kMethodRelay);
    publish_chart(24);  // one close too few for a window of 24 before the newest
    send_pattern_message("ETHUSDT", "double_top", 24, 0, 0.87);
    EXPECT_TRUE(bridge->snapshots().empty());
    EXPECT_EQ(relay.texts(), std::vector<std::string>{kMessage});
    ASSERT_EQ(bridge->console().size(), 3u);
    EXPECT_EQ(bridge->console()[0].rfind("*********************\nPattern snapshot skipped", 0), 0u);
}

TEST_F(PatternReport, SnapshotPointsSitOnTheirOwnCandles) {
    // Closes 0..29 rising, except a dip at 20: the window of 10 before the newest is
    // closes 20..29 (positions 0..9), the newest candle stands at table entry 0.
    ChartSeriesSet set;
    for (int i = 0; i < 31; ++i) set.g_closes.push_back(i == 20 ? 5 : 100 + i);
    g_chart_series.set(set);
    ASSERT_TRUE(snapshot("inv_flag", 10, 0));
    ASSERT_EQ(bridge->snapshots().size(), 1u);
    const auto keys = g_horizontal_table.get()->keys;
    const auto pts = bridge->snapshots()[0];
    ASSERT_EQ(pts.size(), 3u);  // first close (also the smallest) twice, and the last
    for (int k : {0, 1}) {
        EXPECT_EQ(pts[k].key, static_cast<double>(keys[10]));
        EXPECT_EQ(pts[k].value, 5);
    }
    EXPECT_EQ(pts[2].key, static_cast<double>(keys[1]));
    EXPECT_EQ(pts[2].value, 129);
}

TEST(SnapshotPoints, KeyPointsPerPattern) {
    using Points = std::vector<std::pair<int, double>>;
    // W = 12: thirds cut at 4 and 8 (round(0.333 x 12) = 4), halves at 6.
    const std::vector<double> w = {5, 9, 3, 9, 20, 7, 1, 8, 30, 6, 9, 4};
    struct Case {
        const char* name;
        Points want;
    };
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
    for (const auto& c : cases) EXPECT_EQ(snapshot_points(c.name, w), c.want) << c.name;
    // A key value found at several positions is marked at each.
    EXPECT_EQ(snapshot_points("flag2", {1, 7, 2, 7, 3, 7}), (Points{{0, 1}, {1, 7}, {3, 7}, {5, 7}, {5, 7}}));
}
