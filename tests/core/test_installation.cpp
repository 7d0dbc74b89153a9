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
