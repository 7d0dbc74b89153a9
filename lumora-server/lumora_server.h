#pragma once
// The reference Lumora server: the candle data feed (GET /api/get_data) and the
// exchange's public kline path for any span (GET /api/v3/klines), the
// notification relay (POST /api/data/send_notification) and, when enabled, KuCoin's
// all-tickers path (GET /api/v1/market/allTickers), all from one cpp-httplib server.
// Every refusal is a short JSON {"error": "..."}, except the kline path's, which are the
// exchange's own error objects ({"code":-1121,"msg":"Invalid symbol."}).

#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "server_settings.h"

class LumoraServer {
public:
    using Clock = std::function<int64_t()>;  // milliseconds since the epoch, UTC

    // `out` gets the relayed notifications; the list of replayed CSV series goes to
    // standard error, so that the first line of standard output stays the one that
    // names the port. Without a clock the system clock is used.
    explicit LumoraServer(ServerSettings settings, std::ostream& out = std::cout, Clock clock = {});
    ~LumoraServer();  // stops and joins
    LumoraServer(const LumoraServer&) = delete;
    LumoraServer& operator=(const LumoraServer&) = delete;

    // Binds (the settings' port, or any free one for port 0) and serves on a thread of
    // its own. Returns the port. Throws std::runtime_error when the address is taken.
    int start();
    void stop();
    int port() const { return port_; }

    // Answers one request given as the bytes a client sent, as the listening loop
    // answers a connection (request parser, routes, error and access handling), and
    // returns the bytes of the answer. Needs no start(); reaches the parser without a socket.
    std::string answer(std::string_view request);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::thread thread_;
    int port_ = 0;
};

int64_t system_clock_ms();
