// The notification relay: service-code check, the log it appends to, body limits.

#include "server_fixture.h"

namespace {

// Posts notifications to a running server and compares the three places where the result shows:
// the HTTP answer, the log file and the echo stream. The log is read back here one JSON object per
// line, and a line that does not parse throws and fails the test. Tests that need other settings
// change them before start(), and they move the fixture's now to control the logged time.
std::vector<nlohmann::json> log_records(const std::string& path) {
    std::vector<nlohmann::json> out;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
}

}  // namespace

TEST_F(ServerTest, RelayAppendsEachNotificationToTheLog) {
    start();
    const std::string report = "BTCUSDT 5m\nStrategy: BUY\n\ttab & = + %";
    auto res = notify("user-7", report, "code-1");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(nlohmann::json::parse(res->body)["status"], "ok");
    // 61 seconds after kT0, so the second record has to read 10:31:01.
    now = kT0 + 61'000;
    ASSERT_EQ(notify("", "", "code-1")->status, 200);  // empty id and text are still relayed

    const auto records = log_records("notifications.log");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["time"], "2024-03-04 10:30:00");
    EXPECT_EQ(records[0]["id"], "user-7");
    // The report contains newlines, yet the log still splits into two lines, because JSON writes
    // them as escapes.
    EXPECT_EQ(records[0]["text"], report);
    EXPECT_EQ(records[1]["time"], "2024-03-04 10:31:01");
    EXPECT_EQ(records[1]["text"], "");

    EXPECT_NE(echo.str().find("id=user-7\n" + report), std::string::npos);
    // The service code is a credential: neither the log nor the echo shows it.
    EXPECT_EQ(read_file("notifications.log").find("code-1"), std::string::npos);
    EXPECT_EQ(echo.str().find("code-1"), std::string::npos);
}

// A code that is present but wrong gives 403, including a valid one with a character appended, so
// the whole code is compared. A missing field gives 400, unlike an empty id or text, which is
// accepted. The text of 5000 bytes exceeds the limit of 4096 and gives 413.
TEST_F(ServerTest, RelayRefusesWithoutRecording) {
    settings.max_body_bytes = 4096;
    start();
    struct Case {
        httplib::Params fields;
        int status;
    };
    const std::vector<Case> cases{
        {{{"id", "u"}, {"text", "t"}, {"code", "wrong"}}, 403},
        {{{"id", "u"}, {"text", "t"}, {"code", ""}}, 403},
        {{{"id", "u"}, {"text", "t"}, {"code", "code-1x"}}, 403},
        {{{"id", "u"}, {"text", "t"}}, 400},
        {{{"text", "t"}, {"code", "code-1"}}, 400},
        {{{"id", "u"}, {"code", "code-1"}}, 400},
        {{{"id", "u"}, {"text", std::string(5000, 'x')}, {"code", "code-1"}}, 413},
    };
    for (const Case& c : cases) {
        auto res = client_->Post("/api/data/send_notification", c.fields);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_TRUE(nlohmann::json::parse(res->body).contains("error")) << res->body;
    }
    // A refused request does not even create the file, so the log is opened only once a
    // notification is accepted.
    EXPECT_FALSE(std::filesystem::exists("notifications.log"));
    EXPECT_EQ(echo.str(), "");
}

TEST_F(ServerTest, RelayKeepsOddBytesAndTheTerminalSafe) {
    start();
    // The id and text carry terminal control sequences and bytes that are not valid UTF-8. The log
    // keeps the escape characters in JSON form, while the echo has to drop or replace them.
    ASSERT_EQ(notify("id\x1b[2J", std::string("bad utf8 \xff\xfe and escape \x1b]0;x\x07"), "code-1")->status, 200);
    const auto records = log_records("notifications.log");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["id"], "id\x1b[2J");
    // Only the readable part is compared, since invalid UTF-8 cannot be stored unchanged in JSON.
    EXPECT_NE(records[0]["text"].get<std::string>().find("bad utf8"), std::string::npos);
    EXPECT_EQ(echo.str().find('\x1b'), std::string::npos);
    EXPECT_EQ(echo.str().find('\x07'), std::string::npos);
}

TEST_F(ServerTest, RelayReportsAnUnwritableLog) {
    // The parent folder does not exist, so the file cannot be opened. The server still starts, and
    // the sender learns of the failure through a 500.
    settings.notification_log = "no-such-folder/notifications.log";
    start();
    auto res = notify("u", "t", "code-1");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(nlohmann::json::parse(res->body)["error"], "cannot write the notification log");
}
