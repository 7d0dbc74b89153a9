/*
 * Feeds short ini texts to Installation::parse and compares the fields it fills, its list of
 * problems and its list of hosts. Most tests walk a table whose rows hold a text, the values that
 * must be in force afterwards and what is expected in the lists. A bad value leaves the default in
 * place and adds a sentence to problems, and parsing goes on, so one text can yield several. Base
 * addresses follow a further rule: plain http to another computer is refused where credentials
 * travel, and an accepted host other than the default is named in hosts.
 */
#include <gtest/gtest.h>

#include "core/installation.h"

TEST(Installation, ParsesSectionsAndKeepsDefaults) {
    const Installation inst = Installation::parse(
        "; comment\n[lumora]\nbase_url = http://127.0.0.1:8080/\nprobe_key=abc\n"
        "[telegram]\ndefault_bot_token=123:xyz\n[binance]\nbase_url=\n[other]\nbase_url=http://x\n");
    EXPECT_EQ(inst.lumora_base_url, "http://127.0.0.1:8080");
    EXPECT_EQ(inst.probe_key, "abc");
    EXPECT_EQ(inst.default_bot_token, "123:xyz");
    // The text gives [binance] a base_url with nothing after the equals sign, which counts as not
    // set. The three addresses below are not in the text at all.
    EXPECT_EQ(inst.binance_base_url, "https://api.binance.com");
    EXPECT_EQ(inst.telegram_base_url, "https://api.telegram.org");
    EXPECT_EQ(inst.kucoin_base_url, "https://api.kucoin.com");
    EXPECT_EQ(inst.tradingview_base_url, "https://scanner.tradingview.com");
}

// A path that cannot be opened must still give a usable object, not an exception. The Lumora
// address and the probe key have no default, so they come back empty.
TEST(Installation, MissingFileGivesDefaults) {
    const Installation inst = Installation::load("/nonexistent/installation.ini");
    EXPECT_TRUE(inst.lumora_base_url.empty());
    EXPECT_TRUE(inst.probe_key.empty());
    EXPECT_EQ(inst.binance_base_url, "https://api.binance.com");
}

// The whole-number settings of [ui] and [alerts]: a value in range is taken, anything
// else is named once with the default that is used instead.
TEST(Installation, UnattendedSettingsTakeGoodValuesAndNameEveryBadOne) {
    struct Case {
        const char* text;
        int box_timeout, console_lines, outage_minutes;
        const char* problem;  // nullptr: none
    };
    // Both ends of each range are accepted: 0 and 86400 seconds, 100 and 1000000 lines, 0 and
    // 10080 minutes. The bad rows step just outside (-1, 99) or are not whole numbers (quarter,
    // 1.5). In the last row console_lines stands under [scan], so its 5 is neither taken nor
    // reported.
    const Case cases[] = {
        {"", 300, 5000, 15, nullptr},
        {"[ui]\nbox_timeout_seconds = 0\nconsole_lines = 100\n[alerts]\noutage_minutes = 0\n", 0, 100, 0, nullptr},
        {"[ui]\nbox_timeout_seconds=86400\nconsole_lines=1000000\n[alerts]\noutage_minutes=10080\n", 86400, 1000000,
         10080, nullptr},
        {"[ui]\nbox_timeout_seconds=-1\n", 300, 5000, 15,
         "installation.ini: [ui] box_timeout_seconds = -1 is not a whole number of seconds from 0 to 86400; the "
         "default 300 is used."},
        {"[ui]\nconsole_lines=99\n", 300, 5000, 15,
         "installation.ini: [ui] console_lines = 99 is not a whole number from 100 to 1000000; the default 5000 is "
         "used."},
        {"[alerts]\noutage_minutes=quarter\n", 300, 5000, 15,
         "installation.ini: [alerts] outage_minutes = quarter is not a whole number from 0 to 10080; the default 15 "
         "is used."},
        {"[alerts]\noutage_minutes=1.5\n", 300, 5000, 15,
         "installation.ini: [alerts] outage_minutes = 1.5 is not a whole number from 0 to 10080; the default 15 is "
         "used."},
        {"[scan]\nconsole_lines=5\n", 300, 5000, 15, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Installation inst = Installation::parse(c.text);
        EXPECT_EQ(inst.box_timeout_seconds, c.box_timeout);
        EXPECT_EQ(inst.console_lines, c.console_lines);
        EXPECT_EQ(inst.outage_minutes, c.outage_minutes);
        // Comparing the whole list also catches an extra or repeated message. The null check has
        // to come first, because a std::string cannot be built from a null pointer.
        EXPECT_EQ(inst.problems, c.problem ? std::vector<std::string>{c.problem} : std::vector<std::string>{});
    }
}

TEST(Installation, ScanSettingsTakeGoodValuesAndNameEveryBadOne) {
    struct Case {
        const char* text;
        int connections;
        double budget;
        // Only the number of messages is held per row; the wording is checked once for each
        // setting after the loop.
        size_t problems;
    };
    // The two settings are judged apart, so a row with both wrong expects two problems. Text after
    // the digits (4x) and an empty value are bad, not read as 4 or 0. For the budget the lower
    // bound is 20/6000, about 0.00333: 0.003 is refused and 0.004 is taken.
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
        // A share that could not send the heaviest request (20 of 6000) is refused, not
        // read as no budget at all.
        {"[scan]\nweight_budget=0.0001\n", 8, 0.5, 1},
        {"[scan]\nweight_budget=0.003\n", 8, 0.5, 1},
        {"[scan]\nweight_budget=0.004\n", 8, 0.004, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Installation inst = Installation::parse(c.text);
        EXPECT_EQ(inst.scan_connections, c.connections);
        // The comparison is exact, so 0.004 passes only if the parser gives the same double as the
        // literal in the table.
        EXPECT_EQ(inst.weight_budget, c.budget);
        ASSERT_EQ(inst.problems.size(), c.problems);
    }
    const Installation bad = Installation::parse("[scan]\nconnections=-3\n");
    // Indexing is sound here because the loop has already asserted exactly one problem for this
    // same text; a failed ASSERT would have left the test.
    EXPECT_EQ(bad.problems[0],
              "installation.ini: [scan] connections = -3 is not a whole number from 1 to 64; the default 8 is used.");
    // The message repeats the value as written in the file, 0.0001, and gives the lower bound as a
    // fraction. at() throws on an empty list, which fails the test instead of reading past the
    // end.
    EXPECT_EQ(Installation::parse("[scan]\nweight_budget = 0.0001\n").problems.at(0),
              "installation.ini: [scan] weight_budget = 0.0001 is not a fraction from 20/6000 (the weight of one "
              "request of the bot) to 1; the default 0.5 is used.");
}

TEST(Installation, JournalKeepDaysTakesAWholeNumberOfDaysAndNamesABadOne) {
    struct Case {
        const char* text;
        int days;
        const char* problem;  // "" for none
    };
    // The ends 1 and 36500 are accepted and their neighbours 0 and 36501 are refused, so zero days
    // is not a way to ask for no limit. A fraction such as 7.5 is refused, not rounded. keep_days
    // under [scan] is ignored without a message.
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
        // This reads the first character, which is the terminating zero when the text is empty.
        // Rows of this table must therefore use "" and not nullptr for no problem.
        if (*c.problem) {
            // ASSERT, not EXPECT: with an empty list the next line would index past its end.
            ASSERT_EQ(inst.problems.size(), 1u);
            EXPECT_EQ(inst.problems[0], c.problem);
        } else {
            EXPECT_TRUE(inst.problems.empty());
        }
    }
}

TEST(Installation, HistoryFeeTakesAPercentFromZeroToTenAndNamesABadOne) {
    struct Case {
        const char* text;
        double fee;
        const char* problem;  // "" for none
    };
    // Both ends, 0 and 10, are accepted, so a history without fees can be asked for. The value is
    // already a percentage, and a percent sign after it makes it bad. nan needs its own row: it
    // compares false with both bounds, so a check written as fee < 0 || fee > 10 would let it
    // through.
    const Case cases[] = {
        {"", 0.1, ""},
        {"[history]\nfee_percent = 0.075\n", 0.075, ""},
        {"[history]\nfee_percent=0\n", 0, ""},
        {"[history]\nfee_percent=10\n", 10, ""},
        {"[history]\nfee_percent=-0.1\n", 0.1,
         "installation.ini: [history] fee_percent = -0.1 is not a number from 0 to 10; the default 0.1 is used."},
        {"[history]\nfee_percent=0.1%\n", 0.1,
         "installation.ini: [history] fee_percent = 0.1% is not a number from 0 to 10; the default 0.1 is used."},
        {"[history]\nfee_percent=nan\n", 0.1,
         "installation.ini: [history] fee_percent = nan is not a number from 0 to 10; the default 0.1 is used."},
        {"[journal]\nfee_percent=3\n", 0.1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Installation inst = Installation::parse(c.text);
        EXPECT_EQ(inst.history_fee_percent, c.fee);
        if (*c.problem) {
            ASSERT_EQ(inst.problems.size(), 1u);
            EXPECT_EQ(inst.problems[0], c.problem);
        } else {
            EXPECT_TRUE(inst.problems.empty());
        }
    }
}

// Keys, tokens and codes travel only over TLS, or to this computer; every service sent
// elsewhere than its default host is named once.
TEST(Installation, CredentialsGoOnlyOverHttpsOrToThisComputer) {
    struct Case {
        const char* text;
        const char* binance;  // the address in force
        const char* line;     // the problem or the host line, "" for none
    };
    const Case cases[] = {
        {"", "https://api.binance.com", ""},
        {"[binance]\nbase_url = https://api.binance.com/\n", "https://api.binance.com", ""},
        {"[binance]\nbase_url = https://api1.binance.com\n", "https://api1.binance.com",
         "installation.ini: Binance requests go to api1.binance.com"},
        {"[binance]\nbase_url = http://127.0.0.1:8080\n", "http://127.0.0.1:8080",
         "installation.ini: Binance requests go to 127.0.0.1:8080"},
        {"[binance]\nbase_url = HTTP://LocalHost:9/\n", "HTTP://LocalHost:9",
         "installation.ini: Binance requests go to LocalHost:9"},
        {"[binance]\nbase_url = http://[::1]:81\n", "http://[::1]:81",
         "installation.ini: Binance requests go to [::1]:81"},
        {"[binance]\nbase_url = http://binance.example.com\n", "https://api.binance.com",
         "installation.ini: [binance] base_url = http://binance.example.com is refused: keys and tokens go only to "
         "https:// addresses or to this computer; the default https://api.binance.com is used."},
        // Names that only look like this computer.
        {"[binance]\nbase_url = http://127.0.0.1.example.com\n", "https://api.binance.com",
         "installation.ini: [binance] base_url = http://127.0.0.1.example.com is refused: keys and tokens go only "
         "to https:// addresses or to this computer; the default https://api.binance.com is used."},
        {"[binance]\nbase_url = http://127.0.0.1@collector.example.com\n", "https://api.binance.com",
         "installation.ini: [binance] base_url = http://127.0.0.1@collector.example.com is refused: keys and tokens "
         "go only to https:// addresses or to this computer; the default https://api.binance.com is used."},
        {"[binance]\nbase_url = api.binance.com\n", "https://api.binance.com",
         "installation.ini: [binance] base_url = api.binance.com is refused: keys and tokens go only to https:// "
         "addresses or to this computer; the default https://api.binance.com is used."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Installation inst = Installation::parse(c.text);
        EXPECT_EQ(inst.binance_base_url, c.binance);
        // A row expects one line at most, so both lists are joined before comparing. This also
        // proves that a refused address is not named as a host as well; which list holds the line
        // is checked only in the part below.
        std::vector<std::string> lines = inst.problems;
        lines.insert(lines.end(), inst.hosts.begin(), inst.hosts.end());
        EXPECT_EQ(lines, *c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    }

    // The feed and relay have no default: refused, they stay off. Telegram's token is in
    // its path. KuCoin's ticker list and TradingView carry nothing secret: named only.
    const Installation inst = Installation::parse(
        "[lumora]\nbase_url=http://feed.example.net:8080\n[telegram]\nbase_url=http://tg.example.net\n"
        "[kucoin]\nbase_url=http://kucoin.example.net\n[tradingview]\nbase_url=http://tv.example.net/x\n");
    // Refusal leaves the address empty, the same state as a file that never set it.
    EXPECT_EQ(inst.lumora_base_url, "");
    EXPECT_EQ(inst.telegram_base_url, "https://api.telegram.org");
    EXPECT_EQ(inst.kucoin_base_url, "http://kucoin.example.net");
    // Both lists are compared in full and in order, so KuCoin and TradingView must add nothing to
    // problems.
    EXPECT_EQ(inst.problems,
              (std::vector<std::string>{
                  "installation.ini: [lumora] base_url = http://feed.example.net:8080 is refused: keys and tokens go "
                  "only to https:// addresses or to this computer; Lumora requests stay off.",
                  "installation.ini: [telegram] base_url = http://tg.example.net is refused: keys and tokens go only "
                  "to https:// addresses or to this computer; the default https://api.telegram.org is used."}));
    EXPECT_EQ(inst.hosts, (std::vector<std::string>{"installation.ini: KuCoin requests go to kucoin.example.net",
                                                    "installation.ini: TradingView requests go to tv.example.net"}));
}
