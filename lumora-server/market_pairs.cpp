#include "market_pairs.h"

#include <algorithm>

namespace {

// The bot's table lists 100 rows; KDA, CRO and IMX stand there twice.
constexpr std::string_view kRows[] = {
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

}  // namespace

const std::vector<std::string>& market_pairs() {
    static const std::vector<std::string> pairs = [] {
        std::vector<std::string> out;
        for (std::string_view p : kRows)
            if (std::find(out.begin(), out.end(), p) == out.end()) out.emplace_back(p);
        return out;
    }();
    return pairs;
}

std::string feed_symbol(std::string_view hyphenated) {
    std::string out;
    for (char c : hyphenated)
        if (c != '-') out += c;
    return out;
}
