#include <gtest/gtest.h>

#include <filesystem>

#include "core/shared_state.h"
#include "core/stored_files.h"
#include "notify/channels.h"
#include "patterns/pattern_matcher.h"
#include "patterns/pattern_sweep.h"
#include "support/test_support.h"

namespace {

using std::chrono::milliseconds;
using Names = std::vector<std::string>;

class PatternSweep : public ::testing::Test {
protected:
    void SetUp() override {
        set_gui_bridge(bridge);
        reset_sweep_state();
        gg_closes.set(PatternHandOver{});
        final_pair_sym_list.set(Names{"AUSDT", "BUSDT", "CUSDT"});
        final_pattern_list.set(Names{});
        minimum_resemblance.set(65);
    }
    void TearDown() override {
        set_gui_bridge(nullptr);
        reset_sweep_state();
        gg_closes.set(PatternHandOver{});
        final_pair_sym_list.set(Names{});
        final_pattern_list.set(Names{});
    }

    // Hands `pair` over as the scan would and makes one sweep run.
    milliseconds run_with(const std::string& pair, std::vector<double> closes = std::vector<double>(150, 1)) {
        gg_closes.set(PatternHandOver{pair, std::move(closes)});
        return manage_pattern_AI();
    }

    static std::vector<double> double_top_closes() {
        std::vector<double> out;
        for (double v : double_top(12, 12, 1, 1)) out.push_back(100 + 10 * v);
        out.push_back(100);
        return out;
    }

    TempWorkdir dir;
    std::shared_ptr<RecordingBridge> bridge = std::make_shared<RecordingBridge>();
};

}  // namespace

TEST_F(PatternSweep, IdleUntilTheFirstHandOver) {
    EXPECT_EQ(manage_pattern_AI(), milliseconds(1000));
    EXPECT_EQ(sweep_state().w, 21);
    EXPECT_EQ(sweep_state().last_pattern, "");
}

TEST_F(PatternSweep, WindowGrowsAfterEachPassOverThePairList) {
    struct Step {
        const char* pair;
        int w;
    };
    // The same pair twice in a row is analysed once; moving on from the list's last
    // pair grows the window; a pass that misses the last pair keeps it.
    const Step steps[] = {{"AUSDT", 21}, {"AUSDT", 21}, {"BUSDT", 21}, {"CUSDT", 21}, {"AUSDT", 22},
                          {"BUSDT", 22}, {"CUSDT", 22}, {"CUSDT", 22}, {"AUSDT", 23}, {"BUSDT", 23},
                          {"AUSDT", 23}, {"CUSDT", 23}, {"BUSDT", 24}};
    for (const auto& s : steps) {
        EXPECT_EQ(run_with(s.pair), milliseconds(1000));
        EXPECT_EQ(sweep_state().w, s.w) << s.pair;
        EXPECT_EQ(sweep_state().last_pattern, s.pair);
    }
}

TEST_F(PatternSweep, WrapsFrom100To21AndSlowsDownForGood) {
    set_sweep_state({99, "CUSDT", 0});
    EXPECT_EQ(run_with("AUSDT"), milliseconds(1000));
    EXPECT_EQ(sweep_state().w, 100);
    run_with("CUSDT");
    EXPECT_EQ(run_with("AUSDT"), milliseconds(30000));
    EXPECT_EQ(sweep_state().w, 21);
    EXPECT_EQ(sweep_state().delay, 29);
    for (const char* pair : {"BUSDT", "CUSDT", "AUSDT"}) EXPECT_EQ(run_with(pair), milliseconds(30000));
    EXPECT_EQ(sweep_state().w, 22);
}

TEST_F(PatternSweep, OrdinaryStatesAreNoFailures) {
    final_pattern_list.set(kPatternNames);
    // A single pair is analysed once, at 21, and never again.
    final_pair_sym_list.set(Names{"AUSDT"});
    run_with("AUSDT");
    run_with("AUSDT");
    EXPECT_EQ(sweep_state().w, 21);
    // An empty pair list: the window does not grow.
    final_pair_sym_list.set(Names{});
    for (const char* pair : {"BUSDT", "AUSDT", "BUSDT"}) EXPECT_EQ(run_with(pair), milliseconds(1000));
    EXPECT_EQ(sweep_state().w, 21);
    // Fewer closes than the window needs: the pair is skipped.
    run_with("CUSDT", {1, 2, 3});
    EXPECT_TRUE(bridge->console().empty());
}

TEST_F(PatternSweep, ReportsAPlantedPatternThroughTheReportFile) {
    Settings s;
    s.method = kMethodFile;
    s.time_frame = 60;
    write_settings(s);
    final_pattern_list.set(Names{"double_top", "triple_top"});
    set_sweep_state({23, "CUSDT", 0});
    run_with("ETHUSDT", double_top_closes());
    EXPECT_EQ(sweep_state().w, 24);
    const std::string report = read_file("Report.txt");
    EXPECT_NE(report.find(in_report_file(
                  "Pattern report for ETHUSDT on 1h time frame:\ndouble_top on 24 window\nResembles by 100 % .")),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("triple_top"), std::string::npos);
}

TEST_F(PatternSweep, AFailureIsReportedOnceAndTheSweepGoesOn) {
    // No settings file: every report fails the same way.
    final_pattern_list.set(Names{"double_top"});
    set_sweep_state({23, "CUSDT", 0});
    EXPECT_EQ(run_with("AUSDT", double_top_closes()), milliseconds(1000));
    set_sweep_state({23, "CUSDT", 0});
    EXPECT_EQ(run_with("BUSDT", double_top_closes()), milliseconds(1000));
    ASSERT_EQ(bridge->console().size(), 1u);
    EXPECT_EQ(bridge->console()[0].rfind("*********************\n", 0), 0u);

    // A run that analyses a pair without failing ends the repeat; the next failure shows again.
    run_with("CUSDT", std::vector<double>(150, 1));
    set_sweep_state({23, "CUSDT", 0});
    run_with("AUSDT", double_top_closes());
    EXPECT_EQ(bridge->console().size(), 2u);
}

// A report the channel did not take costs one console line; the sweep goes on, and the
// report goes out the next time the sweep finds it.
TEST_F(PatternSweep, AFailedDeliveryIsSaidOnceAndGoesOutWhenFoundAgain) {
    Settings s;
    s.method = kMethodFile;
    s.time_frame = 60;
    write_settings(s);
    final_pattern_list.set(Names{"double_top"});
    reset_delivery_streaks();
    std::filesystem::create_directory("Report.txt");
    for (const char* pair : {"ETHUSDT", "BTCUSDT"}) {
        set_sweep_state({23, "CUSDT", 0});
        EXPECT_EQ(run_with(pair, double_top_closes()), milliseconds(1000));
    }
    size_t said = 0;
    for (const auto& item : bridge->console())
        if (item.find("Report.txt could not be written") != std::string::npos) ++said;
    EXPECT_EQ(said, 1u);
    std::filesystem::remove("Report.txt");
    set_sweep_state({23, "CUSDT", 0});
    run_with("ETHUSDT", double_top_closes());
    EXPECT_NE(read_file("Report.txt")
                  .find(in_report_file("Pattern report for ETHUSDT on 1h time frame:\ndouble_top on 24 window")),
              std::string::npos);
    reset_delivery_streaks();
}
