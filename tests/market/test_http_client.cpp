// The HTTP wrapper against real HTTP on 127.0.0.1.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "core/run_control.h"
#include "fakes/fake_feed.h"
#include "market/http_client.h"
#include "support/raw_socket.h"

namespace {

using namespace std::chrono_literals;

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = http.server();
        s.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            ports.insert(req.remote_port);
            res.set_content(req.target + "|" + req.get_header_value("X-Test"), "text/plain");
        });
        s.Post("/form", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Content-Type") + "|" + req.target + "|" + req.body, "text/plain");
        });
        s.Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content("{\"s\":" + std::string(req.matches[1]) + "}", "application/json");
        });
        s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(1 << 20, 'x'), "text/plain");
        });
        // Would stream 512 MB without a length; the client must stop it at its cap.
        s.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
                static const std::string chunk(64 << 10, 'y');
                if (offset >= (512u << 20)) {
                    sink.done();
                    return true;
                }
                return sink.write(chunk.data(), chunk.size());
            });
        });
        http.start();
    }
    void TearDown() override { reset_shutdown_for_tests(); }

    LoopbackHttp http;
    std::set<int> ports;
};

TEST_F(HttpClientTest, GetEncodesQueryInOrderSendsHeadersAndReusesTheConnection) {
    HttpClient client;
    HttpParams query{{"b", "x y&z"}, {"a", "ü/+"}, {"empty", ""}};
    for (int i = 0; i < 3; ++i) {
        auto r = client.get(http.base_url() + "/echo", query, {{"X-Test", "v1"}});
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "/echo?b=x%20y%26z&a=%C3%BC%2F%2B&empty=|v1");
    }
    EXPECT_EQ(ports.size(), 1u) << "the three requests should share one connection";
}

TEST_F(HttpClientTest, PostSendsAFormBodyAndQuery) {
    HttpClient client;
    auto r = client.post_form(http.base_url() + "/form", {{"text", "a b\nc"}, {"id", "7"}}, {}, {{"q", "1"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "application/x-www-form-urlencoded|/form?q=1|text=a%20b%0Ac&id=7");
}

TEST_F(HttpClientTest, ErrorStatusesAreAnswersNotFailures) {
    HttpClient client;
    for (int status : {400, 429, 500}) {
        auto r = client.get(http.base_url() + "/status/" + std::to_string(status));
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.body, "{\"s\":" + std::to_string(status) + "}");
    }
}

TEST_F(HttpClientTest, BodiesOverTheCapFailWithAClearText) {
    HttpClient client({std::chrono::milliseconds(15000), 64 << 10});
    for (const char* path : {"/big", "/endless"}) {
        try {
            client.get(http.base_url() + path);
            ADD_FAILURE() << path << " should fail";
        } catch (const HttpError& e) {
            EXPECT_STREQ(e.what(), "Response body exceeds 65536 bytes") << path;
        }
    }
    // The handle stays usable after an aborted transfer.
    EXPECT_EQ(client.get(http.base_url() + "/status/200").status, 200);
}

TEST(HttpClientFailures, RefusedAndSilentPeersFailWithTheTransportText) {
    SilentPeer silent;
    HttpClient client({std::chrono::milliseconds(300), 1 << 20});
    try {
        client.get(LoopbackHttp::refused_url() + "/");
        ADD_FAILURE() << "refused connection should fail";
    } catch (const HttpError& e) {
        EXPECT_NE(std::string(e.what()).find("onnect"), std::string::npos) << e.what();
    }
    try {
        client.get(silent.url());
        ADD_FAILURE() << "silent peer should time out";
    } catch (const HttpError& e) {
        EXPECT_NE(std::string(e.what()).find("imed out"), std::string::npos) << e.what();
    }
}

TEST(HttpClientFailures, ShutdownAbortsARunningRequest) {
    SilentPeer silent;
    HttpClient client({std::chrono::milliseconds(60000), 1 << 20});
    std::thread stopper([] {
        std::this_thread::sleep_for(100ms);
        request_shutdown();
    });
    try {
        client.get(silent.url());
        ADD_FAILURE() << "should be aborted";
    } catch (const HttpError& e) {
        EXPECT_STREQ(e.what(), "Request aborted: shutting down");
    }
    stopper.join();
    reset_shutdown_for_tests();
}

TEST(HttpRedaction, SecretsAndTheirEncodedFormsAreRemoved) {
    register_secret("k3y/with+plus");
    register_secret("k3y");  // too short to register
    EXPECT_EQ(redact("a k3y/with+plus b k3y%2Fwith%2Bplus c k3y"), "a *** b *** c k3y");
}

TEST(HttpRedaction, TransportTextsAreRedacted) {
    register_secret("zsecretscheme");
    HttpClient client;
    try {
        client.get("zsecretscheme://127.0.0.1/");
        ADD_FAILURE() << "unknown scheme should fail";
    } catch (const HttpError& e) {
        std::string text = e.what();
        EXPECT_EQ(text.find("zsecretscheme"), std::string::npos) << text;
        EXPECT_NE(text.find("***"), std::string::npos) << text;
    }
}

TEST(HttpEncoding, UrlEncodeKeepsOnlyUnreservedCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"AZaz09-_.~", "AZaz09-_.~"}, {" ", "%20"}, {"&=?#", "%26%3D%3F%23"}, {"é", "%C3%A9"}, {"", ""}};
    for (const auto& [in, out] : cases) EXPECT_EQ(url_encode(in), out) << in;
}

}  // namespace
