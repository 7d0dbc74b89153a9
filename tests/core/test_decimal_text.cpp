/*
 * Runs parse_decimal_text over a table of texts, checking both its verdict and the number it hands
 * back, then shows that words for not-a-number and infinity are accepted too.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/decimal_text.h"

// The one reading of decimal text that the exchange's rows and the feed's answers share.
TEST(DecimalText, ReadsWhatTheSourcesWriteAndNothingElse) {
    const struct {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"1.5", true, 1.5},   {" 42 \t\r\n", true, 42}, {"+2.25", true, 2.25},
        {"-0.5", true, -0.5}, {"1e-5", true, 1e-5},     {"65000.00000000", true, 65000},
        {"", false, 0},       {"   ", false, 0},        {"+", false, 0},
        {"+-1", false, 0},    {"++1", false, 0},        {"1,5", false, 0},
        {"1.5x", false, 0},   {"1 5", false, 0},        {"+ 1", false, 0},
        {"0x10", false, 0},
    };
    for (const auto& c : cases) {
        double out = -1;
        EXPECT_EQ(parse_decimal_text(c.text, out), c.ok) << '"' << c.text << '"';
        // The 0 in a refused row is filler: out is compared only after a success.
        if (c.ok) {
            EXPECT_EQ(out, c.value) << c.text;
        }
    }
    // nan equals nothing, itself included, so an EXPECT_EQ row could not hold it.
    double out = 0;
    EXPECT_TRUE(parse_decimal_text("nan", out));
    EXPECT_TRUE(std::isnan(out));
    EXPECT_TRUE(parse_decimal_text("+inf", out));
    EXPECT_TRUE(std::isinf(out));
}
