/*
 * Checks the text of a signal message and the choices of where and whether it goes out. Rule
 * values become reason lines, a report and a log record; the Trading View text takes part in
 * choosing the channel, and the dispatch decision returns either a message or nothing. Strings are
 * compared whole, so one changed space or newline fails a test.
 */
#include <gtest/gtest.h>

#include "core/stored_files.h"
#include "signals/report.h"

namespace {

// Rules are numbered from 1 but stored from 0, so {8, 1} sets s[7]. Rules left out stay 0.
RuleValues only(std::initializer_list<std::pair<int, int>> rule_values) {
    RuleValues s{};
    for (auto [rule, v] : rule_values) s[rule - 1] = v;
    return s;
}

TEST(Report, WorkedExampleByteForByte) {
    const RuleValues s = only({{8, 1}, {14, 1}});
    EXPECT_EQ(report_text("ETHUSDT", "5m", s, " ", " ", ""),
              "Report for ETHUSDT on 5m time frame: \nRSI Over Bought\n\nThree EMA Cross Signal\n  \n");
    // A rule's line does not tell the direction.
    EXPECT_EQ(reason_lines(only({{8, -1}, {14, -1}}), 1, 16), "\nRSI Over Bought\nThree EMA Cross Signal");
    // With no rule set two newlines still follow the heading. Reason lines bring their own leading
    // newline, so these belong to the frame, which also explains the blank line between rules 8
    // and 14 above.
    EXPECT_EQ(report_text("BTCUSDT", "1W", RuleValues{}, " ", " ", " "),
              "Report for BTCUSDT on 1W time frame: \n\n  \n ");
}

TEST(Report, EveryReasonLineInRuleOrder) {
    RuleValues all;
    all.fill(1);
    // Both ends of the range count, so rule 1 and rule 16 are included.
    EXPECT_EQ(reason_lines(all, 1, 16),
              "\nSMA cross over\nTEMA & DEMA cross over\nBollinger band violation\nViolent Moves\nRSI Convergence"
              "\nRSI Divergence\nRSI Over Sold\nRSI Over Bought\nHeikinAshi siganl\nMFI siganl\nATR siganl"
              "\nProbabilistic SAR siganl\nMACD Signal\nThree EMA Cross Signal\nStochRSI Signal\nStoch Signal");
}

TEST(Report, RecordAndStoredRecord) {
    // Symbol, sixteen rule values and 'NOT' make 18 entries, so a rule's number is also its index.
    const PyList record = new_signal_record("ETHUSDT", only({{8, 1}, {14, -1}}));
    ASSERT_EQ(record.size(), 18u);
    EXPECT_EQ(PyValue(record).repr(), "['ETHUSDT', 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, -1, 0, 0, 'NOT']");
    const PyList log{PyValue(record)};
    EXPECT_EQ(stored_record(log, 0), PyValue(record));
    EXPECT_EQ(stored_record(log, 3), PyValue(zero_record()));
    EXPECT_FALSE(stored_record(PyList{PyValue(0)}, 0) == PyValue(record));  // the start marker
}

TEST(Report, BalanceLineUsesTheShortestRoundTripDecimal) {
    // Whole numbers keep a ".0", 0.1 + 0.2 needs all 17 digits to read back as the same double,
    // and 1e-7 is written without an exponent.
    const std::pair<double, const char*> cases[] = {
        {12.5, "12.5"}, {0.0, "0.0"}, {100, "100.0"}, {0.1 + 0.2, "0.30000000000000004"}, {1e-7, "0.0000001"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(shortest_decimal(v), text);
    EXPECT_EQ(balance_line(12.5), "\nAccount balance is:   12.5  USDT");
    EXPECT_EQ(open_orders_line("[]"), "\n Open orders are:  []");
}

TEST(Report, TradingViewTextAndChannel) {
    const TradingViewSummary buy{"BUY", 10, 5, 11}, strong{"STRONG_SELL", 1, 20, 5};
    const std::string buy_line = "Trading View: {'RECOMMENDATION': 'BUY', 'BUY': 10, 'SELL': 5, 'NEUTRAL': 11}";
    struct Case {
        int advance2;
        std::optional<TradingViewSummary> summary;
        std::string text;
    };
    // Mode 1 passes on a plain BUY, while mode 2 drops BUY and NEUTRAL and lets STRONG_SELL
    // through. A missing summary gives an empty text in both, a dropped one a single space.
    const Case cases[] = {
        {0, buy, " "},
        {1, buy, buy_line},
        {1, std::nullopt, ""},
        {2, buy, " "},
        {2, TradingViewSummary{"NEUTRAL", 1, 1, 1}, " "},
        {2, strong, "Trading View: {'RECOMMENDATION': 'STRONG_SELL', 'BUY': 1, 'SELL': 20, 'NEUTRAL': 5}"},
        {2, std::nullopt, ""},
        {3, buy, " "},
    };
    for (const auto& c : cases) EXPECT_EQ(tradingview_text(c.advance2, c.summary), c.text) << c.advance2;

    // Telegram and the relay need a real Trading View line, and a single space does not count as
    // one; the file is chosen even for an empty text.
    const std::tuple<int, std::string, Channel> channels[] = {
        {kMethodTelegram, buy_line, Channel::Telegram},
        {kMethodTelegram, " ", Channel::None},
        {kMethodTelegram, "", Channel::None},
        {kMethodRelay, buy_line, Channel::Relay},
        {kMethodRelay, " ", Channel::None},
        {kMethodFile, "", Channel::File},
        {kMethodFile, buy_line, Channel::File},
        {4, buy_line, Channel::None},
    };
    for (const auto& [method, tv, channel] : channels) EXPECT_EQ(choose_channel(method, tv), channel) << method << tv;
}

TEST(Report, DispatchDecisionByMode) {
    Settings single;
    single.chained = 1;
    PairSignals p{"ETHUSDT", only({{14, 1}}), {}, 0};
    EXPECT_EQ(dispatch_message(single, p, true, "report", "10:00:00"), "report");
    EXPECT_EQ(dispatch_message(single, p, false, "report", "10:00:00"), std::nullopt);
    EXPECT_EQ(dispatch_message(single, PairSignals{"ETHUSDT"}, true, "report", "10:00:00"), std::nullopt);

    Settings chained;  // default flags: max (6) and ema (9)
    chained.chained = 0;
    FlagVector buy{};
    buy[kFlagMax] = buy[kFlagEma] = 1;
    FlagVector sell{};
    sell[kFlagMax] = sell[kFlagEma] = -1;
    const PairSignals entering_buy{"ETHUSDT", only({{8, 1}, {14, 1}}), buy, 1};
    EXPECT_EQ(dispatch_message(chained, entering_buy, true, "report", "07:05:09"),
              "Buy Signal:\nMy Strategy Has Been Activated for ETHUSDT at 07:05:09 ");
    // The rule values are all 0 here, yet the message goes out: chained mode goes by the
    // comparison vector and the strategy signal.
    EXPECT_EQ(dispatch_message(chained, PairSignals{"BTCUSDT", {}, sell, -1}, true, "report", "07:05:09"),
              "Sell Signal:\nMy Strategy Has Been Activated for BTCUSDT at 07:05:09 ");
    EXPECT_EQ(dispatch_message(chained, entering_buy, false, "report", "07:05:09"), std::nullopt);
    // The comparison still matches the flags, but a signal of 0 means the state was not entered on
    // this candle, so nothing is repeated.
    PairSignals already{entering_buy};
    already.strategy_signal = 0;
    EXPECT_EQ(dispatch_message(chained, already, true, "report", "07:05:09"), std::nullopt);
    // Here the signal is still 1, but max is +1 and ema -1, which matches neither the flags nor
    // their negation.
    PairSignals mixed{entering_buy};
    mixed.comparison[kFlagEma] = -1;
    EXPECT_EQ(dispatch_message(chained, mixed, true, "report", "07:05:09"), std::nullopt);
}

}  // namespace
