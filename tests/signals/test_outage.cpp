// Outage alerts: one message when the candles have stayed away for the set time, one
// when they are back; each once per outage, offered again when the channel failed.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "core/installation.h"
#include "fakes/fake_relay.h"
#include "notify/channels.h"
#include "notify/report_file.h"
#include "signals/outage.h"
#include "support/test_support.h"

namespace {

constexpr const char* kHost = "https://feed.example";

class Outage : public ::testing::Test {
protected:
    void SetUp() override {
        set_gui_bridge(bridge);
        reset_delivery_streaks();
        settings.method = kMethodFile;
    }
    void TearDown() override {
        set_gui_bridge(nullptr);
        set_installation(Installation{});
        reset_delivery_streaks();
    }
    // One run `minutes` after the start.
    void run(int minutes, bool got_candles, int outage_minutes = 15) {
        watch.run_ended(got_candles, kHost, got_candles ? "" : "Connection refused", t0 + minutes * 60, outage_minutes,
                        settings);
    }
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        if (!std::filesystem::exists(kReportFile)) return out;
        const std::string text = read_file(kReportFile);
        const std::regex entry("PC time:\r?\n(Vidadiz Crypto Bot: [^\r\n]*)");
        for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) out.push_back((*it)[1]);
        return out;
    }

    TempWorkdir wd;
    std::shared_ptr<RecordingBridge> bridge = std::make_shared<RecordingBridge>();
    Settings settings;
    OutageWatch watch;
    const std::time_t t0 = 1765000000;
};

TEST_F(Outage, OneMessageAfterTheSetTimeAndOneWhenTheCandlesAreBack) {
    for (int m : {0, 5, 10}) run(m, false);
    EXPECT_TRUE(sent().empty());
    run(15, false);
    run(20, false);
    run(25, true);
    run(30, true);
    const std::vector<std::string> want = {
        "Vidadiz Crypto Bot: no candles from https://feed.example since " + local_hm(t0) +
            " (4 runs failed): Connection refused",
        "Vidadiz Crypto Bot: candles from https://feed.example are back at " + local_hm(t0 + 25 * 60) +
            " after 25 minutes",
    };
    EXPECT_EQ(sent(), want);
    // A second outage is told again; a short one is not told at all.
    run(40, false);
    run(50, true);
    run(60, false);
    run(80, false);
    EXPECT_EQ(sent().size(), 3u);
}

TEST_F(Outage, ZeroMinutesTurnsTheMessagesOff) {
    for (int m = 0; m < 120; m += 10) run(m, false, 0);
    run(120, true, 0);
    EXPECT_TRUE(sent().empty());
}

// A message the channel did not take goes out after a later run, once.
TEST_F(Outage, AMessageTheChannelDidNotTakeIsOfferedAgain) {
    FakeRelay relay;
    Installation inst;
    inst.lumora_base_url = relay.base_url();
    set_installation(inst);
    settings.method = kMethodRelay;
    relay.set_status(502);
    for (int m : {0, 15, 20}) run(m, false);
    EXPECT_TRUE(relay.texts().empty());
    relay.set_status(200);
    run(25, false);
    run(30, false);
    ASSERT_EQ(relay.texts().size(), 1u);
    EXPECT_NE(relay.texts()[0].find("(4 runs failed)"), std::string::npos) << relay.texts()[0];
    relay.set_status(502);
    run(35, true);
    relay.set_status(200);
    run(40, true);
    run(45, true);
    ASSERT_EQ(relay.texts().size(), 2u);
    EXPECT_NE(relay.texts()[1].find("are back at " + local_hm(t0 + 35 * 60) + " after 35 minutes"), std::string::npos)
        << relay.texts()[1];
}

}  // namespace
