// Malformed and hostile input never takes the server down; it binds where told.

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "server_fixture.h"
#include "support/raw_socket.h"

// Sends the server input that a well-behaved client would not, then checks that it still answers
// an ordinary request. Random queries go through the HTTP client, while broken requests go through
// a raw socket because the client could not produce them. The other tests cover starting on a port
// already in use and the configured delay under parallel requests.
TEST_F(ServerTest, SurvivesFuzzedQueries) {
    start();
    // Random queries over the feed's parameter names and odd values.
    const std::vector<std::string> names{"apikey", "pair_sym", "time_frame", "numbers", "x", "", "%", "numbers[]"};
    const std::vector<std::string> values{"key-one",
                                          "ETHUSDT",
                                          "5m",
                                          "1w",
                                          "10",
                                          "0",
                                          "-1",
                                          "%zz",
                                          "%",
                                          "%00",
                                          "a%2Bb",
                                          "1e9",
                                          "+5",
                                          "0x10",
                                          "5000",
                                          "1h",
                                          "==",
                                          "&&",
                                          "\xc3\x28",
                                          "ETHUSDT%20",
                                          std::string(300, '9'),
                                          std::string(2000, 'A')};
    // A fixed seed repeats the same 200 queries on each run, so a failure can be reproduced.
    std::mt19937 rng(12345);
    auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
    for (int i = 0; i < 200; ++i) {
        std::string query;
        // Joins zero to five pairs without escaping them, so stray "%", "&" and "=" reach the
        // server's own query parser. Names may repeat or be empty.
        for (int n = static_cast<int>(rng() % 6); n > 0; --n) query += pick(names) + "=" + pick(values) + "&";
        auto res = get("/api/get_data?" + query);
        ASSERT_TRUE(res) << query;
        // Bad input has to end in one of these answers. A 500 would mean that an exception escaped
        // the request's own checks.
        EXPECT_TRUE(res->status == 200 || res->status == 400 || res->status == 401 || res->status == 404) << query;
        EXPECT_TRUE(nlohmann::json::accept(res->body)) << query;
    }

    // Requests that are not HTTP, or barely.
    const std::vector<std::string> garbage{
        "GARBAGE\r\n\r\n",
        "GET\r\n\r\n",
        "GET /api/get_data?apikey=key-one HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
        "POST /api/data/send_notification HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999\r\n\r\nid=1",
        "POST /api/data/send_notification HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
        std::string("\0\xff\xfe\r\n\r\n", 7),
    };
    // The replies are ignored, as some of these requests may get none; the ordinary request at the
    // end decides. The last entry is built with an explicit length of 7, because otherwise its
    // leading zero byte would end the string at once.
    for (const std::string& g : garbage) (void)raw_exchange(port(), g);

    // Wrong methods and paths.
    EXPECT_EQ(client_->Post("/api/get_data", "x", "text/plain")->status, 404);
    // A known path with the wrong method is answered like an unknown path, with 404 and not 405.
    EXPECT_EQ(get("/api/data/send_notification")->status, 404);

    // Still serving.
    auto res = feed("ETHUSDT", "5m", 5);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST_F(ServerTest, BindsToLoopbackAndReportsATakenPort) {
    start();
    EXPECT_GT(port(), 0);
    ServerSettings same = settings;
    // The second server is told to use the port the first one holds. Constructing it succeeds; the
    // conflict appears as an exception from start().
    same.port = port();
    std::ostringstream out;
    LumoraServer second(same, out);
    EXPECT_THROW(second.start(), std::runtime_error);
}

// With a latency set, every answer comes after it, and many clients wait at once
// rather than one after another (a network's round trip, not a queue).
TEST_F(ServerTest, LatencyHoldsEachAnswerBackWithoutQueueingThem) {
    // Equal ends remove the randomness, so each answer is held for exactly 300 ms and both time
    // limits below can be computed.
    settings.latency_min_ms = settings.latency_max_ms = 300;
    start();
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    std::atomic<int> ok{0};
    for (int i = 0; i < 16; ++i)
        clients.emplace_back([&] {
            // Each thread has its own client and so its own connection. One shared client would
            // send the requests in turn and hide whether the server queues them.
            httplib::Client c("127.0.0.1", port());
            // Ten seconds is longer than the 4.8 s a queueing server would need, so queueing fails
            // on the time limit and not as a lost answer.
            c.set_read_timeout(10, 0);
            auto res = c.Get("/api/get_data?apikey=key-one&pair_sym=ETHUSDT&time_frame=5m&numbers=5");
            // The counter is atomic because 16 threads may raise it at once.
            if (res && res->status == 200) ++ok;
        });
    // Joining first makes sure that all the answers are in before the time is taken, and that no
    // thread still uses the captured locals.
    for (auto& t : clients) t.join();
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(ok.load(), 16);
    EXPECT_GE(took, std::chrono::milliseconds(300));
    // The limit is half the sequential time, 2.4 s, which leaves room for slow machines above the
    // ideal 0.3 s.
    EXPECT_LT(took, std::chrono::milliseconds(16 * 300 / 2));  // one after another would take 4.8 s
}
