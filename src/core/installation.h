#pragma once
// Settings of the installation, read once at start from installation.ini in the
// working directory. Missing keys take the defaults below.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The exchange's request-weight limit per minute, for each address, and the weight of the
// heaviest request the bot sends there (its account); a share of the limit smaller than
// that could never send it.
inline constexpr int kExchangeWeightLimit = 6000;
inline constexpr int kHeaviestRequestWeight = 20;

// The base URLs of the services that carry credentials (the data feed and relay, Telegram,
// the exchange) must be https:// unless they name this computer (a test server, the demo);
// any other is refused with a problem line and its default kept.
struct Installation {
    std::string lumora_base_url;    // [lumora] base_url, no default
    std::string probe_key;          // [lumora] probe_key, no default
    std::string default_bot_token;  // [telegram] default_bot_token, no default
    std::string telegram_base_url = "https://api.telegram.org";
    // [telegram] chart_image: a Telegram report goes as a photo of the pair's chart with
    // the report as its caption (false: the plain message).
    bool telegram_chart_image = false;
    std::string binance_base_url = "https://api.binance.com";
    std::string kucoin_base_url = "https://api.kucoin.com";
    std::string tradingview_base_url = "https://scanner.tradingview.com";

    // [scan] connections: candle requests a scan run keeps open at once (1 fetches the
    // pairs one after another). [scan] weight_budget: the share of the exchange's
    // per-minute request weight the bot may use; the limit is per IP address and shared
    // with anything else behind it. A share below the heaviest request's weight is refused.
    int scan_connections = 8;
    double weight_budget = 0.5;

    // [journal] keep_days: the signal journal keeps the signals of this many days.
    int journal_keep_days = 400;
    // [ui] box_timeout_seconds: a message box raised by a job closes itself after this
    // long, as if OK were pressed (0: it waits for the user). [ui] console_lines: the
    // console keeps this many newest items.
    int box_timeout_seconds = 300;
    int console_lines = 5000;
    // [alerts] outage_minutes: after this long without candles from the source, one
    // message through the configured channel, and one when candles are back (0: off).
    int outage_minutes = 15;
    // [history] fee_percent: what the history scoring takes from the money on each buy
    // and each sell of the strategy's trades, in percent (0 to 10).
    double history_fee_percent = 0.1;

    // What parse() could not use, one line each ("... the default 8 is used"), for the
    // console once it exists.
    std::vector<std::string> problems;
    // Every service the file sends elsewhere than its default host, named once at start
    // ("installation.ini: Binance requests go to HOST").
    std::vector<std::string> hosts;

    // A missing file gives the defaults. Unknown sections and keys are ignored.
    static Installation load(const std::filesystem::path& path = "installation.ini");
    static Installation parse(const std::string& text);
};

// The installation in force, as one immutable snapshot: installation()->probe_key.
// Set once by start-up (tests set their own).
std::shared_ptr<const Installation> installation();
void set_installation(Installation inst);
