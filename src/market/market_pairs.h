#pragma once
// The market table's pairs, as data alone: the bot's ticker refresher and the demo
// server's ticker list both read it, and neither needs the other's code for it.

#include <array>
#include <string_view>

inline constexpr int kMarketRows = 100;

// The 100 pairs of the table, first row first. Three pairs stand twice.
inline constexpr std::array<std::string_view, kMarketRows> kMarketPairs = {
    "BTC-USDT",   "ETH-USDT",   "DOGE-USDT", "ADA-USDT",   "XRP-USDT",   "LTC-USDT",    "BNB-USDT",  "KDA-USDT",
    "SOL-USDT",   "SHIB-USDT",  "ATOM-USDT", "MATIC-USDT", "BCH-USDT",   "MANA-USDT",   "EOS-USDT",  "FTM-USDT",
    "AXS-USDT",   "DIA-USDT",   "SXP-USDT",  "SAND-USDT",  "CRO-USDT",   "TRX-USDT",    "LINK-USDT", "CKB-USDT",
    "XLM-USDT",   "ETC-USDT",   "ALGO-USDT", "HBAR-USDT",  "ICP-USDT",   "XMR-USDT",    "VET-USDT",  "FIL-USDT",
    "APE-USDT",   "THETA-USDT", "XTZ-USDT",  "CRO-USDT",   "HNT-USDT",   "ZEC-USDT",    "FLOW-USDT", "AAVE-USDT",
    "MKR-USDT",   "GRT-USDT",   "CAKE-USDT", "BTT-USDT",   "STX-USDT",   "FLUX-USDT",   "NEO-USDT",  "KCS-USDT",
    "XEC-USDT",   "QNT-USDT",   "ENJ-USDT",  "CELO-USDT",  "KSM-USDT",   "CHZ-USDT",    "LRC-USDT",  "AMP-USDT",
    "KDA-USDT",   "CRV-USDT",   "CVX-USDT",  "XEM-USDT",   "ROSE-USDT",  "TFUEL-USDT",  "COMP-USDT", "XYM-USDT",
    "YFI-USDT",   "ANC-USDT",   "OMG-USDT",  "XDC-USDT",   "1INCH-USDT", "AUDIO-USDT",  "BNT-USDT",  "ANKR-USDT",
    "RNDR-USDT",  "SNX-USDT",   "KAVA-USDT", "LPT-USDT",   "ZIL-USDT",   "PEOPLE-USDT", "UMA-USDT",  "VLX-USDT",
    "XDB-USDT",   "ZEN-USDT",   "UOS-USDT",  "IMX-USDT",   "TWT-USDT",   "IOST-USDT",   "ENS-USDT",  "NFT-USDT",
    "SUSHI-USDT", "STORJ-USDT", "ELON-USDT", "SKL-USDT",   "IMX-USDT",   "JST-USDT",    "GMT-USDT",  "TEL-USDT",
    "ILV-USDT",   "SRM-USDT",   "DYDX-USDT", "REN-USDT",
};
