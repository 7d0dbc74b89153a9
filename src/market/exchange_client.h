#pragma once
// Our client for Binance's published spot REST interface: the few requests the bot
// makes, signed with HMAC-SHA256 where the exchange asks for it.

#include <optional>
#include <stdexcept>
#include <string>

#include "core/candles.h"
#include "market/http_client.h"

// An error answer of the exchange: "APIError(code=-1121): Invalid symbol.".
struct ExchangeError : std::runtime_error {
    ExchangeError(long code, const std::string& msg);
    long code;
};

struct AssetBalance {
    std::string asset, free, locked;  // amounts as the exchange wrote them
};

// Lower-case hex HMAC-SHA256 of `payload` keyed with `secret`.
std::string binance_signature(const std::string& secret, const std::string& payload);

// The candles of a klines answer (rows oldest first): positions 1..5 as doubles,
// positions 0..5 kept as text in exchange_rows. Throws std::runtime_error on another shape.
CandleSeries parse_exchange_candles(const std::string& body);

// The entry of `asset` in an account answer, or nothing when the account does not list
// it. Throws std::runtime_error on another shape.
std::optional<AssetBalance> parse_asset_balance(const std::string& body, const std::string& asset);

// An open-orders answer in printed form ("[]" when there is none). Throws
// std::runtime_error when it is not a JSON list.
std::string parse_open_orders(const std::string& body);

// Throws for an answer with a status other than 2xx: ExchangeError when the body is
// the exchange's {"code":N,"msg":"..."}, std::runtime_error naming the status otherwise.
[[noreturn]] void throw_error_answer(const HttpResponse& r);

class ExchangeClient {
public:
    static constexpr std::chrono::milliseconds kTimeLimit{10000};

    // Tests connectivity; throws (HttpError, ExchangeError) when the exchange cannot be reached.
    // `base_url` defaults to the installation's Binance address.
    ExchangeClient(std::string api_key, std::string api_secret, std::string base_url = "");

    long long server_time();

    // The entry of `asset` in the account, or nothing when the account does not list it.
    std::optional<AssetBalance> asset_balance(const std::string& asset = "USDT");

    // The exchange's default count (500) of the most recent candles.
    CandleSeries candles(const std::string& symbol, const std::string& interval);

    // The candles request as it goes on the wire, and the reading of its answer (throws
    // like candles() does), for a caller that sends it on its own connection.
    HttpRequest candles_request(const std::string& symbol, const std::string& interval) const;
    static CandleSeries read_candles(const HttpResponse& answer);

    // Request weights of the exchange's per-minute limit.
    static constexpr int kPingWeight = 1, kTimeWeight = 1, kCandlesWeight = 2, kAccountWeight = 20,
                         kOpenOrdersWeight = 6;

    // The open orders of `symbol` in printed form ("[]" when there is none).
    std::string open_orders_text(const std::string& symbol);

private:
    std::string call(const std::string& path, const HttpParams& params, bool is_signed, int weight);

    std::string key_, secret_, base_;
    HttpClient http_{HttpOptions{kTimeLimit}};
};
