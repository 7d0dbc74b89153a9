// The History dialog on the offscreen platform against the loopback fake exchange: a
// run fetches and scores, the scope menu offers every pair and the pool, the CSV export
// writes both, a cancel keeps what was fetched, and a pairs field that does not fit
// says why without starting anything.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "core/installation.h"
#include "fakes/fake_exchange.h"
#include "history/candle_store.h"
#include "market/rate_limits.h"
#include "support/fixed_clock.h"
#include "support/gui_wait.h"
#include "support/test_support.h"
#include "ui/history_dialog.h"
#include "ui/score_table.h"

namespace {

constexpr std::int64_t kFive = 300'000;
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kT = 1'709'548'200'000;  // the forming candle opens here

class HistoryDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The rate limits are shared by the whole process: what an earlier test left there could
        // slow down or stop this run.
        rate_limits().clear();
        // A day has 288 five-minute candles. The history starts 40 days before kT, so candle 40 *
        // 288 + 1 is the one that opens at kT itself and is still forming.
        for (const char* pair : {"ETHUSDT", "BTCUSDT"})
            exchange.set_kline_history(pair, "5m", kT - 40 * kDay, 40 * 288 + 1, kFive);
        Installation inst;
        inst.binance_base_url = exchange.base_url();  // no Lumora address: the exchange's candles
        inst.history_fee_percent = 0.1;
        set_installation(inst);
    }
    void TearDown() override {
        rate_limits().clear();
        set_installation(Installation{});
    }

    TempWorkdir wd;
    // One minute past kT: the last candle has four minutes to go, and the run's 30 days end at a
    // known place whatever the real date is.
    FixedWallClock clock{WallClock::time_point(std::chrono::milliseconds(kT + 60'000))};
    FakeExchange exchange;
};

}  // namespace

TEST_F(HistoryDialogTest, ARunScoresEveryPairAndThePoolAndExportsThem) {
    // The third pair is unknown to the exchange, to show that one failing pair does not spoil the
    // run for the others.
    HistoryDialog dialog({"ETHUSDT", "BTCUSDT", "NOSUCHUSDT"});
    EXPECT_EQ(dialog.pairs_field()->text(), "ETHUSDT, BTCUSDT, NOSUCHUSDT");
    EXPECT_EQ(dialog.days_menu()->currentText(), "30");
    EXPECT_EQ(dialog.frame_menu()->currentData().toInt(), 5);
    EXPECT_FALSE(dialog.export_button()->isEnabled());
    dialog.resize(1200, 700);
    dialog.show();
    dialog.run_button()->click();
    EXPECT_FALSE(dialog.run_button()->isEnabled());
    // The result stays null until the run is over. The wait also keeps the GUI responsive, and on
    // a timeout the status text tells how far the run came.
    ASSERT_TRUE(wait_until([&] { return dialog.result() != nullptr; }, 60'000))
        << dialog.status()->text().toStdString();

    // 30 days of 288 candles are 8640 for each pair and 17280 for both, although the exchange
    // holds 40 days. The forming candle is not counted.
    EXPECT_EQ(dialog.status()->text(), "Scored 2 of 3 pairs, 17280 candles.");
    const QString lines = dialog.download_lines()->toPlainText();
    EXPECT_TRUE(lines.contains("ETHUSDT: 8640 candles stored, 8640 new")) << lines.toStdString();
    EXPECT_TRUE(lines.contains("NOSUCHUSDT: APIError(code=-1121): Invalid symbol.")) << lines.toStdString();
    QComboBox* scope = dialog.scope_menu();
    // The pool and the two scored pairs; the failed one is not offered.
    ASSERT_EQ(scope->count(), 3);
    EXPECT_EQ(scope->itemText(0), "All pairs");
    EXPECT_EQ(scope->itemText(1), "ETHUSDT");
    EXPECT_EQ(scope->itemText(2), "BTCUSDT");
    EXPECT_EQ(dialog.table()->rowCount(), 18);
    EXPECT_EQ(dialog.table()->item(0, 0)->text().toStdString().rfind("Strategy", 0), 0u);
    EXPECT_TRUE(dialog.trades()->text().contains("(the same money in each pair)"));
    // The fake's two pairs have the same prices: the pool counts each candle of all
    // candles twice, one pair once.
    const int pooled = dialog.table()->item(1, 1)->text().toInt();
    scope->setCurrentIndex(1);
    EXPECT_FALSE(dialog.trades()->text().contains("(the same money in each pair)"));
    // Without this check two empty counts would pass the comparison below, as 0 * 2 is 0.
    EXPECT_GT(pooled, 0);
    EXPECT_EQ(dialog.table()->item(1, 1)->text().toInt() * 2, pooled);

    QImage shot = dialog.grab().toImage();
    shot.save("history_dialog.png");
    // The first picture disappears with the temporary folder; this variable names a place to keep
    // one.
    if (const char* keep = std::getenv("ZB_SCREENSHOT_DIR")) shot.save(QString(keep) + "/history_dialog.png");

    EXPECT_TRUE(dialog.export_button()->isEnabled());
    EXPECT_EQ(dialog.export_to("scores.csv"), "");
    std::ifstream csv("scores.csv");
    // The extra parentheses stop the compiler from reading the line as a function declaration.
    std::string all((std::istreambuf_iterator<char>(csv)), {});
    // The line break before and the comma after make sure that the name is the first field of a
    // row.
    EXPECT_NE(all.find("\nAll pairs,"), std::string::npos);
    EXPECT_NE(all.find("\nBTCUSDT,"), std::string::npos);
    // An empty answer means success, so a path whose folders do not exist must give a text.
    EXPECT_NE(dialog.export_to(QString::fromStdString((wd.path() / "no" / "such" / "x.csv").string())), "");
}

TEST_F(HistoryDialogTest, ACancelKeepsWhatWasFetchedAndBadPairsStartNothing) {
    HistoryDialog dialog({});
    dialog.pairs_field()->setText("ETH-USDT");
    dialog.run_button()->click();
    // The button is off during a run, so finding it on right after the click shows that none was
    // started.
    EXPECT_TRUE(dialog.run_button()->isEnabled());
    EXPECT_TRUE(dialog.status()->text().startsWith("Not a pair name")) << dialog.status()->text().toStdString();

    // Slow answers keep the run busy long enough for the cancel to arrive in the middle of it.
    exchange.set_latency(300);
    dialog.pairs_field()->setText("ETHUSDT,BTCUSDT");
    dialog.days_menu()->setCurrentIndex(dialog.days_menu()->findData(30));
    dialog.run_button()->click();
    // Cancelling before the fetch has begun could leave nothing in the store to check.
    ASSERT_TRUE(wait_until([&] { return dialog.status()->text().contains("fetching"); }, 20'000));
    dialog.cancel_button()->click();
    // A cancelled run delivers a result too, which marks its end.
    ASSERT_TRUE(wait_until([&] { return dialog.result() != nullptr; }, 20'000));
    EXPECT_EQ(dialog.status()->text(), "Cancelled: the candles fetched so far stay in the store.");
    EXPECT_TRUE(dialog.run_button()->isEnabled());
    CandleStore store;
    EXPECT_GT(store.count("ETHUSDT", "5m"), 0);
    // Two full pairs would be 17280 candles. Some for the first pair but fewer in total prove that
    // the cancel cut the download short and kept its part.
    EXPECT_LT(store.count("ETHUSDT", "5m") + store.count("BTCUSDT", "5m"), 2 * 30 * 288);
}
