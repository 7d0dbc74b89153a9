/*
 * Lets a test adjust settings, call start(), and then talk to the server through small request
 * helpers. Requests travel over a real HTTP client, while time stands still at kT0 until the test
 * stores another value in now.
 */
#pragma once
// A lumora-server running in-process on an ephemeral loopback port, with a clock
// the test sets, in a fresh working directory.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "lumora_server.h"
#include "server_settings.h"
#include "support/test_support.h"

// Monday 2024-03-04 10:30:00 UTC.
inline constexpr int64_t kT0 = 1709548200000;
inline constexpr int64_t kMinuteMs = 60'000;

class ServerTest : public ::testing::Test {
protected:
    // Settings used by start(); tests adjust them first.
    ServerSettings settings = [] {
        ServerSettings s;
        s.api_keys = {"key-one", "key-two"};
        s.service_codes = {"code-1"};
        s.notification_log = "notifications.log";
        return s;
    }();
    // Atomic because the server reads it through the clock callback while the test thread sets it.
    // It is declared before server_, so it also outlives it.
    std::atomic<int64_t> now{kT0};
    std::ostringstream echo;

    void start() {
        server_ = std::make_unique<LumoraServer>(settings, echo, [this] { return now.load(); });
        port_ = server_->start();
        // The port is known only once the server has started, so the client has to come second.
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        client_->set_read_timeout(10, 0);
    }
    // Resetting an empty pointer does nothing, so a test may skip start() or drop server_ itself.
    void TearDown() override {
        client_.reset();
        server_.reset();
    }

    httplib::Result get(const std::string& path) { return client_->Get(path.c_str()); }

    httplib::Result feed(const std::string& pair, const std::string& frame, int count,
                         const std::string& key = "key-one") {
        return get("/api/get_data?apikey=" + key + "&pair_sym=" + pair + "&time_frame=" + frame +
                   "&numbers=" + std::to_string(count));
    }

    // The candles of a 200 answer, newest first.
    nlohmann::json candles(const std::string& pair, const std::string& frame, int count) {
        auto res = feed(pair, frame, count);
        EXPECT_TRUE(res);
        // A failed request carries no response to read; the empty array lets the caller go on
        // after the recorded failure.
        if (!res) return nlohmann::json::array();
        EXPECT_EQ(res->status, 200) << res->body;
        return nlohmann::json::parse(res->body);
    }

    httplib::Result notify(const std::string& id, const std::string& text, const std::string& code) {
        return client_->Post("/api/data/send_notification",
                             httplib::Params{{"id", id}, {"text", text}, {"code", code}});
    }

    int port() const { return port_; }

    // Members are destroyed in reverse order, so the directory outlasts the server using it.
    TempWorkdir dir_;
    std::unique_ptr<LumoraServer> server_;
    std::unique_ptr<httplib::Client> client_;
    int port_ = 0;
};
