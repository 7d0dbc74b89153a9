// `vidadiz-bot --history` as a script runs it: the real program in an empty working
// directory, its candles from lumora-server's kline path on the loopback (so it works
// offline), its table on standard output, its status the script's to test.

#include <gtest/gtest.h>

#include <QProcess>
#include <fstream>
#include <sstream>
#include <string>

#include "lumora_server.h"
#include "support/test_support.h"

namespace {

// Runs the built program as a child process and hands back its exit status and both output streams
// for the test to examine. The test process hosts the server, and an installation.ini in the
// working directory they share leads the child to it. One run has valid arguments and must leave a
// table, a candle store and a CSV file; the other must be refused. A status of -1 means that there
// was no normal exit, so it cannot pass for 0 or 1.
struct BotRun {
    int status = -1;
    std::string out, err;
};

BotRun run_bot(const QStringList& args) {
    QProcess bot;
    bot.setWorkingDirectory(QString::fromStdString(std::filesystem::current_path().string()));
    bot.start(QString(ZB_BOT_BINARY), args);
    BotRun r;
    // Also false when the program could not be started; the status then stays -1. This wait blocks
    // the calling thread, so the server has to answer from another one.
    if (!bot.waitForFinished(120'000)) {
        bot.kill();
        bot.waitForFinished(5000);
        r.err = "the program did not end in time";
        return r;
    }
    // After a crash the exit code means nothing, hence -1.
    r.status = bot.exitStatus() == QProcess::NormalExit ? bot.exitCode() : -1;
    r.out = bot.readAllStandardOutput().toStdString();
    r.err = bot.readAllStandardError().toStdString();
    return r;
}

}  // namespace

TEST(HistoryProcess, ScoresFromTheReferenceServerAndExitsWithAStatusAScriptCanTest) {
    TempWorkdir wd;
    ServerSettings settings;
    settings.api_keys = {"history-key"};
    std::ostringstream log;
    LumoraServer server(settings, log);
    const int port = server.start();
    std::ofstream("installation.ini") << "[binance]\nbase_url=http://127.0.0.1:" << port << "\n";

    const BotRun ok = run_bot({"--history", "ETHUSDT,BTCUSDT", "--frame", "1h", "--days", "30", "--csv", "scores.csv"});
    ASSERT_EQ(ok.status, 0) << ok.out << ok.err;
    EXPECT_NE(ok.out.find("History 1h, 30 days: 2 of 2 pairs"), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("History scores: 2 of 2 pairs"), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("24 candles ahead"), std::string::npos) << ok.out;
    EXPECT_TRUE(std::filesystem::exists("Candles.sqlite"));
    std::ifstream csv("scores.csv");
    std::string header;
    ASSERT_TRUE(std::getline(csv, header));
    // rfind from position 0 can match only at the very start, so this tests a prefix and leaves
    // later columns free.
    EXPECT_EQ(header.rfind("pair,horizon,series", 0), 0u) << header;

    // Zero is just below the lowest number of days allowed.
    const BotRun bad = run_bot({"--history", "ETHUSDT", "--days", "0"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("Days back must be a whole number from 1 to 3650 (not 0)."), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("Usage: vidadiz-bot --history PAIRS"), std::string::npos) << bad.err;
}
