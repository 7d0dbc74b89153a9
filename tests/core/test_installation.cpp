#include <gtest/gtest.h>

#include "core/installation.h"

TEST(Installation, ParsesSectionsAndKeepsDefaults) {
    const Installation inst = Installation::parse(
        "; comment\n[lumora]\nbase_url = http://127.0.0.1:8080/\nprobe_key=abc\n"
        "[telegram]\ndefault_bot_token=123:xyz\n[binance]\nbase_url=\n[other]\nbase_url=http://x\n");
    EXPECT_EQ(inst.lumora_base_url, "http://127.0.0.1:8080");
    EXPECT_EQ(inst.probe_key, "abc");
    EXPECT_EQ(inst.default_bot_token, "123:xyz");
    EXPECT_EQ(inst.binance_base_url, "https://api.binance.com");
    EXPECT_EQ(inst.telegram_base_url, "https://api.telegram.org");
    EXPECT_EQ(inst.kucoin_base_url, "https://api.kucoin.com");
    EXPECT_EQ(inst.tradingview_base_url, "https://scanner.tradingview.com");
}

TEST(Installation, MissingFileGivesDefaults) {
    const Installation inst = Installation::load("/nonexistent/installation.ini");
    EXPECT_TRUE(inst.lumora_base_url.empty());
    EXPECT_TRUE(inst.probe_key.empty());
    EXPECT_EQ(inst.binance_base_url, "https://api.binance.com");
}

TEST(Installation, ScanSettingsTakeGoodValuesAndNameEveryBadOne) {
    struct Case {
        const char* text;
        int connections;
        double budget;
        size_t problems;
    };
    const Case cases[] = {
        {"", 8, 0.5, 0},
        {"[scan]\nconnections = 1\nweight_budget = 0.25\n", 1, 0.25, 0},
        {"[scan]\nconnections=64\nweight_budget=1\n", 64, 1.0, 0},
        {"[scan]\nconnections=0\n", 8, 0.5, 1},
        {"[scan]\nconnections=-3\n", 8, 0.5, 1},
        {"[scan]\nconnections=eight\nweight_budget=half\n", 8, 0.5, 2},
        {"[scan]\nconnections=4x\nweight_budget=0\n", 8, 0.5, 2},
        {"[scan]\nconnections=65\nweight_budget=1.5\n", 8, 0.5, 2},
        {"[scan]\nconnections=\nweight_budget=nan\n", 8, 0.5, 2},
        {"[other]\nconnections=0\n", 8, 0.5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Installation inst = Installation::parse(c.text);
        EXPECT_EQ(inst.scan_connections, c.connections);
        EXPECT_EQ(inst.weight_budget, c.budget);
        ASSERT_EQ(inst.problems.size(), c.problems);
    }
    const Installation bad = Installation::parse("[scan]\nconnections=-3\n");
    EXPECT_EQ(bad.problems[0],
              "installation.ini: [scan] connections = -3 is not a whole number from 1 to 64; the default 8 is used.");
}

TEST(Installation, JournalKeepDaysTakesAWholeNumberOfDaysAndNamesABadOne) {
    struct Case {
        const char* text;
        int days;
        const char* problem;  // "" for none
    };
    const Case cases[] = {
        {"", 400, ""},
        {"[journal]\nkeep_days = 30\n", 30, ""},
        {"[journal]\nkeep_days=1\n[scan]\nconnections=2\n", 1, ""},
        {"[journal]\nkeep_days=36500\n", 36500, ""},
        {"[journal]\nkeep_days=0\n", 400,
         "installation.ini: [journal] keep_days = 0 is not a whole number from 1 to 36500; the default 400 is used."},
        {"[journal]\nkeep_days=36501\n", 400,
         "installation.ini: [journal] keep_days = 36501 is not a whole number from 1 to 36500; the default 400 is "
         "used."},
        {"[journal]\nkeep_days=7.5\n", 400,
         "installation.ini: [journal] keep_days = 7.5 is not a whole number from 1 to 36500; the default 400 is used."},
        {"[journal]\nkeep_days=a year\n", 400,
         "installation.ini: [journal] keep_days = a year is not a whole number from 1 to 36500; the default 400 is "
         "used."},
        {"[scan]\nkeep_days=3\n", 400, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Installation inst = Installation::parse(c.text);
        EXPECT_EQ(inst.journal_keep_days, c.days);
        if (*c.problem) {
            ASSERT_EQ(inst.problems.size(), 1u);
            EXPECT_EQ(inst.problems[0], c.problem);
        } else {
            EXPECT_TRUE(inst.problems.empty());
        }
    }
}
