#pragma once
// The server's own settings file, an ini file:
//
//   [server]   bind=127.0.0.1  port=0 (0: any free port)  access_log= (empty: none)
//              latency_ms=0 (each answer held back that long, or "100-300": a random
//              time in that range, for a network's round trip on loopback)
//   [access]   api_keys=k1,k2  service_codes=c1,c2  allow_empty_key=no
//   [candles]  data_folder=  synthetic=on  extra_pairs=PEPEUSDT,...  max_candles=5000
//   [relay]    log=notifications.log  max_body_bytes=65536
//   [kucoin]   enabled=on
//
// Relative paths count from the folder of the settings file. Lists are separated by
// commas. An unknown section or key, or a value that does not fit, is an error.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

struct ServerSettings {
    std::string bind_address = "127.0.0.1";
    int port = 0;
    std::filesystem::path access_log;  // one line per request, without keys or codes
    int latency_min_ms = 0;            // every answer waits a time in [min, max] first
    int latency_max_ms = 0;
    std::vector<std::string> api_keys;
    bool allow_empty_key = false;  // the bot sends an empty key until the user enters one
    std::vector<std::string> service_codes;
    std::filesystem::path data_folder;  // empty: no CSV files
    bool synthetic = true;
    std::vector<std::string> extra_pairs;  // served by the synthetic market besides the market-table pairs
    int max_candles = 5000;
    std::filesystem::path notification_log = "notifications.log";
    size_t max_body_bytes = 65536;
    bool kucoin = true;

    // Throws std::runtime_error naming the line at fault.
    static ServerSettings parse(const std::string& text, const std::filesystem::path& base_dir = {});
    static ServerSettings load(const std::filesystem::path& file);
};

bool is_loopback_address(const std::string& address);
