// The report's picture as Telegram receives it, drawn by the chart library on the jobs'
// threads: decoded back from the PNG, it shows the reported pair's own candles whatever
// the chart panel shows; the pattern snapshot does the same. And the settings form's
// "Send Test Message" and "Find Chat ID", answered by the loopback Telegram fake.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "chart/report_picture.h"
#include "core/installation.h"
#include "core/shared_state.h"
#include "core/stored_files.h"
#include "fakes/fake_feed.h"
#include "fakes/fake_relay.h"
#include "fakes/fake_telegram.h"
#include "fakes/fake_tradingview.h"
#include "market/candle_source.h"
#include "market/rate_limits.h"
#include "notify/channels.h"
#include "patterns/pattern_report.h"
#include "signals/bot.h"
#include "signals/report.h"
#include "support/fixed_clock.h"
#include "support/gui_wait.h"
#include "support/test_support.h"
#include "ui/myform.h"

namespace {

const std::string kToken = "123456:ABC-DEF1234ghIkl-zyx57W2v1u123ew11";
const std::string kChats = "-100111, -100222";

// 300 candles rising (R8 and R14 at +1 at the newest) or falling from `level`, newest
// first as the feed sends them.
std::string feed_candles(double level, double step) {
    nlohmann::json a = nlohmann::json::array();
    for (int i = 299; i >= 0; --i) {
        const double c = level + step * i + (i % 3 == 0 ? -0.3 : 0.2) * std::abs(step);
        a.push_back({{"date", std::to_string(i)},
                     {"open", c - 1.5 * step},
                     {"high", c + std::abs(step) * 2.5},
                     {"low", c - std::abs(step) * 2.5},
                     {"close", c},
                     {"sym vol", 10}});
    }
    return a.dump();
}

std::shared_ptr<CandleSeries> series_of(double level, double step, size_t n) {
    auto c = std::make_shared<CandleSeries>();
    for (size_t i = 0; i < n; ++i) {
        const double close = level + step * double(i) + (i % 4 == 0 ? 0.4 * std::abs(step) : 0);
        c->opens.push_back(close - 0.3 * step);
        c->highs.push_back(close + std::abs(step));
        c->lows.push_back(close - std::abs(step));
        c->closes.push_back(close);
    }
    return c;
}

bool close_to(QRgb p, QRgb colour) {
    const auto close = [](int a, int b) { return std::abs(a - b) <= 40; };
    return close(qRed(p), qRed(colour)) && close(qGreen(p), qGreen(colour)) && close(qBlue(p), qBlue(colour));
}

bool candle_colour(QRgb p) {
    return close_to(p, qRgb(0, 200, 0)) || close_to(p, qRgb(230, 0, 0));
}

// The column of the highest candle pixel: on the right for a rising pair, on the left
// for a falling one.
int highest_candle_x(const QImage& img) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (candle_colour(img.pixel(x, y))) return x;
    return -1;
}

// Pixels of about `colour` (lines are drawn smoothed), right of `from_x`.
int pixels_of(const QImage& img, QRgb colour, int from_x = 0) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = from_x; x < img.width(); ++x) n += close_to(img.pixel(x, y), colour);
    return n;
}

QImage decoded(const std::string& png) {
    QImage img;
    img.loadFromData(reinterpret_cast<const uchar*>(png.data()), int(png.size()), "PNG");
    return img.convertToFormat(QImage::Format_RGB32);
}

// A picture worth showing: the right size and more than a blank page.
void expect_a_picture(const QImage& img) {
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), QSize(kPictureWidth, kPictureHeight));
    EXPECT_GT(pixels_of(img, qRgb(0, 200, 0)) + pixels_of(img, qRgb(230, 0, 0)), 500);
    EXPECT_GT(img.width() * img.height() - pixels_of(img, qRgb(255, 255, 255)), 1500);  // drawn on
}

class ReportPictures : public ::testing::Test {
protected:
    void SetUp() override {
        Installation inst;
        inst.lumora_base_url = relay.base_url();
        inst.probe_key = "probe-key-0001";
        inst.telegram_base_url = tg.base_url();
        inst.tradingview_base_url = tv.base_url();
        inst.telegram_chart_image = true;
        inst.scan_connections = 1;
        set_installation(inst);
        set_gui_bridge(bridge);
        install_report_picture_maker();
        set_fetch_wait_for_tests([](std::chrono::milliseconds) { return true; });
        rate_limits().clear();
        reset_delivery_streaks();
        settings.final_pair_sym_list = {"ETHUSDT", "BTCUSDT"};
        settings.chained = 1;
        settings.advance = {0, 0, 1};
        settings.method = kMethodTelegram;
        settings.signal_chane = kChats;
        settings.signal_token = kToken;
        write_settings(settings);
    }
    void TearDown() override {
        set_picture_maker(nullptr);
        set_gui_bridge(nullptr);
        set_fetch_wait_for_tests({});
        set_installation(Installation{});
        g_chart_series.set(ChartSeriesSet{});
        g_horizontal_table.set(TimeTable{});
    }

    TempWorkdir wd;
    FixedWallClock clock{kFixedTime};
    FakeFeed feed;
    FakeRelay relay{feed.base_url()};
    FakeTelegram tg{kToken, {"-100111", "-100222"}};
    FakeTradingView tv;
    std::shared_ptr<RecordingBridge> bridge = std::make_shared<RecordingBridge>();
    Settings settings;
};

}  // namespace

// A scan run reports ETHUSDT (rising) while the chart shows BTCUSDT (falling): both chats
// get one photo of ETHUSDT's own candles with the report as its caption.
TEST_F(ReportPictures, TheSignalPhotoShowsTheReportedPairsOwnCandles) {
    bridge->set_chart_pair("BTCUSDT");
    init_signal_log(2);
    feed.set_probe_key("probe-key-0001");
    feed.push_reply({200, FakeFeed::candles_json(5)});  // the source check's probe
    feed.push_reply_for("ETHUSDT", {200, feed_candles(2000, 2)});
    feed.push_reply_for("BTCUSDT", {200, feed_candles(60000, -40)});
    bot();

    ASSERT_EQ(g_chart_series.get()->pair, "BTCUSDT");
    std::vector<FakeTelegram::Call> eth;
    for (const auto& p : tg.photos())
        if (p.caption.rfind("Report for ETHUSDT", 0) == 0) eth.push_back(p);
    ASSERT_EQ(eth.size(), 2u);
    EXPECT_EQ(eth[0].chat_id, "-100111");
    EXPECT_EQ(eth[1].chat_id, "-100222");
    EXPECT_EQ(eth[0].photo, eth[1].photo);  // one picture for every chat
    EXPECT_NE(eth[0].caption.find("RSI Over Bought"), std::string::npos);
    EXPECT_NE(eth[0].caption.find("Trading View:"), std::string::npos);
    for (const auto& m : tg.delivered()) EXPECT_EQ(m.rfind("Report for ETHUSDT", 0), std::string::npos);

    const QImage img = decoded(eth[0].photo);
    expect_a_picture(img);
    EXPECT_GT(highest_candle_x(img), kPictureWidth / 2);  // rising: ETHUSDT's, not the chart's BTCUSDT
    // The buy marker under the newest candle.
    EXPECT_GT(pixels_of(img, qRgb(0, 0, 255), kPictureWidth * 3 / 4), 20);

    // The picture of another pair's candles is another picture.
    PictureRequest other;
    other.series = g_chart_series.get();
    other.first = other.series->g_closes.size() - kPictureCandles;
    other.title = "ETHUSDT 5m";
    const QImage btc = decoded(render_report_picture(other));
    EXPECT_NE(btc, img);
    EXPECT_LT(highest_candle_x(btc), kPictureWidth / 2);
}

// One chat misses a report for a reason that may pass: the next run offers it to that
// chat alone. Once the pair's record has moved on, the same signal coming back later is
// a new report, which every chat gets again.
TEST_F(ReportPictures, AReportOfferedAgainReachesOnlyTheChatThatMissedIt) {
    settings.final_pair_sym_list = {"ETHUSDT"};
    write_settings(settings);
    init_signal_log(1);
    feed.set_probe_key("probe-key-0001");
    const auto run = [&](const std::string& candles) {
        feed.push_reply({200, FakeFeed::candles_json(5)});
        feed.push_reply_for("ETHUSDT", {200, candles});
        bot();
    };
    const auto photos_to = [&](const std::string& chat) {
        int n = 0;
        for (const auto& p : tg.photos()) n += p.chat_id == chat && p.caption.rfind("Report for ETHUSDT", 0) == 0;
        return n;
    };
    tg.fail_chat("-100222", 1, 502);
    run(feed_candles(2000, 2));
    EXPECT_EQ(photos_to("-100111"), 1);
    EXPECT_EQ(photos_to("-100222"), 0);
    run(feed_candles(2000, 2));  // offered again: only the chat that missed it
    EXPECT_EQ(photos_to("-100111"), 1);
    EXPECT_EQ(photos_to("-100222"), 1);
    run(feed_candles(2000, 2));  // stored: nothing more
    EXPECT_EQ(photos_to("-100111"), 1);
    EXPECT_EQ(photos_to("-100222"), 1);

    // The same again, but the record moves on before the missed chat gets it; when the
    // signal returns it is a new report for both chats.
    tg.fail_chat("-100222", 1, 502);
    run(feed_candles(3000, -2));
    const int first = photos_to("-100111"), second = photos_to("-100222");
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);
    run(feed_candles(2000, 2));   // the signal has gone: not sent late, the record stored
    run(feed_candles(3000, -2));  // it returns: a new report for both chats
    EXPECT_EQ(photos_to("-100111"), first + 1);
    EXPECT_EQ(photos_to("-100222"), second + 1);
}

// The picture leaves out nothing the chart shows: the overlays switched on there are
// drawn in the picture, each in its own colour, in the lower panel when they belong there.
TEST_F(ReportPictures, ThePictureDrawsTheChartsOverlaysAndMarker) {
    ChartSeriesSet set;
    const auto c = series_of(100, 1, 200);
    set.pair = "ETHUSDT";
    set.g_opens = c->opens;
    set.g_highs = c->highs;
    set.g_lows = c->lows;
    set.g_closes = c->closes;
    std::vector<double> upper(200), mid(200), lower(200), rsi(200);
    for (size_t i = 0; i < 200; ++i) {
        upper[i] = c->closes[i] + 8;
        mid[i] = c->closes[i] - 4;
        lower[i] = c->closes[i] - 12;
        rsi[i] = 50 + 20 * std::sin(double(i) / 5);
    }
    set.g_BB = {upper, mid, lower};
    set.g_RSI = rsi;
    PictureRequest r;
    r.series = std::make_shared<const ChartSeriesSet>(set);
    r.first = 80;
    r.title = "ETHUSDT 1h";
    r.newest_key = 1'700'000'000;
    r.interval_minutes = 60;
    const QImage plain = decoded(render_report_picture(r));
    expect_a_picture(plain);
    EXPECT_EQ(pixels_of(plain, qRgb(255, 160, 0)), 0);

    r.overlays = {"BB", "RSI"};
    r.signal = -1;
    const QImage drawn = decoded(render_report_picture(r));
    expect_a_picture(drawn);
    EXPECT_GT(pixels_of(drawn, qRgb(255, 160, 0)), 100);                      // the orange middle band
    EXPECT_GT(pixels_of(drawn, qRgb(255, 0, 0), kPictureWidth * 3 / 4), 20);  // RSI and the sell marker
}

// A text over the caption limit: the photo with the first line, then the whole text.
TEST_F(ReportPictures, ALongReportGoesAsPhotoWithItsFirstLineThenTheText) {
    std::string text = "Report for ETHUSDT on 5m time frame: ";
    for (int i = 0; i < 400; ++i) text += "\n\xF0\x9F\x93\x88";  // 3 units a line
    PictureRequest r;
    r.series = std::make_shared<const ChartSeriesSet>([] {
        ChartSeriesSet s;
        const auto c = series_of(100, 1, 50);
        s.g_opens = c->opens;
        s.g_highs = c->highs;
        s.g_lows = c->lows;
        s.g_closes = c->closes;
        return s;
    }());
    const std::string png = render_report_picture(r);
    const DeliveryOutcome out =
        channel_for_method(kMethodTelegram)->send(settings, Outgoing{text, "10:00:00", png, {}});
    EXPECT_EQ(out.result, Delivery::Delivered);
    ASSERT_EQ(tg.photos().size(), 2u);
    EXPECT_EQ(tg.photos()[0].caption, "Report for ETHUSDT on 5m time frame: ");
    expect_a_picture(decoded(tg.photos()[0].photo));
    EXPECT_EQ(tg.delivered(), (std::vector<std::string>{text, text}));
}

// screen.png shows the reported pair's window even while the chart shows another pair.
TEST_F(ReportPictures, TheSnapshotShowsTheReportedPairWhenTheChartShowsAnother) {
    ChartSeriesSet chart;
    const auto btc = series_of(60000, -40, 120);
    chart.pair = "BTCUSDT";
    chart.g_opens = btc->opens;
    chart.g_highs = btc->highs;
    chart.g_lows = btc->lows;
    chart.g_closes = btc->closes;
    chart.g_load = true;
    g_chart_series.set(chart);
    bridge->set_chart_pair("BTCUSDT");
    settings.method = kMethodRelay;
    write_settings(settings);

    const auto eth = series_of(2000, 2, 120);
    ASSERT_TRUE(send_pattern_message("ETHUSDT", "double_top", 40, 0, 0.87, eth->closes.back(), eth));
    ASSERT_EQ(relay.texts().size(), 1u);
    const QImage shot("screen.png");
    expect_a_picture(shot.convertToFormat(QImage::Format_RGB32));
    EXPECT_GT(highest_candle_x(shot.convertToFormat(QImage::Format_RGB32)), kPictureWidth / 2);
    EXPECT_GT(pixels_of(shot.convertToFormat(QImage::Format_RGB32), qRgb(20, 40, 160)), 50);  // the key points

    // The same report of the chart's pair draws another picture.
    const auto other = snapshot("BTCUSDT", "5m", *btc, "double_top", 40, 0);
    ASSERT_TRUE(other);
    EXPECT_NE(decoded(*other), shot.convertToFormat(QImage::Format_RGB32));
    EXPECT_LT(highest_candle_x(decoded(*other)), kPictureWidth / 2);
}

// Drawing happens on the job's own thread: many pictures at once from several threads
// come out the same as one drawn alone.
TEST_F(ReportPictures, PicturesDrawnOnSeveralThreadsAtOnceAreTheSame) {
    PictureRequest r;
    auto set = std::make_shared<ChartSeriesSet>();
    const auto c = series_of(100, 1, 300);
    set->g_opens = c->opens;
    set->g_highs = c->highs;
    set->g_lows = c->lows;
    set->g_closes = c->closes;
    r.series = set;
    r.first = 180;
    r.title = "ETHUSDT 1h";
    r.signal = 1;
    const std::string alone = render_report_picture(r);
    std::vector<std::string> made(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < made.size(); ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 3; ++k) made[t] = render_report_picture(r);
        });
    for (auto& t : threads) t.join();
    for (const auto& png : made) EXPECT_EQ(png, alone);
}

namespace {

// The settings form on the real window, with the Telegram fake behind it.
class TelegramButtons : public ::testing::Test {
protected:
    void SetUp() override {
        Installation inst;
        inst.telegram_base_url = tg.base_url();
        set_installation(inst);
        rate_limits().clear();
        form = std::make_unique<myform>();
        form->findChild<QRadioButton*>("signal_via_telegram")->setChecked(true);
        edit("signal_chane")->setText(QString::fromStdString(kChats));
        edit("signal_token")->setText(QString::fromStdString(kToken));
    }
    void TearDown() override {
        form.reset();
        set_installation(Installation{});
    }
    QLineEdit* edit(const char* name) const { return form->findChild<QLineEdit*>(name); }
    QPushButton* button(const char* name) const { return form->findChild<QPushButton*>(name); }

    // Clicks and waits for the box that answers; returns its text (empty: none came).
    QString click_and_read_box(const char* name) {
        QString text;
        QElapsedTimer clock;
        clock.start();
        button(name)->click();
        // The click returns at once: the network work runs elsewhere.
        EXPECT_LT(clock.elapsed(), 100);
        EXPECT_FALSE(button("pushButton_test_message")->isEnabled());
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                text = box->text();
                box->accept();
            }
        });
        poll.start(5);
        wait_until([&] { return !text.isEmpty(); }, 20000);
        EXPECT_TRUE(wait_until([&] { return button("pushButton_test_message")->isEnabled(); }, 2000));
        return text;
    }

    TempWorkdir dir;
    FakeTelegram tg{kToken, {"-100111", "-100222"}};
    std::unique_ptr<myform> form;
};

}  // namespace

TEST_F(TelegramButtons, TestMessageSaysWhatCameBack) {
    EXPECT_EQ(click_and_read_box("pushButton_test_message"), "Delivered to 2 of 2 recipients");
    EXPECT_EQ(tg.delivered(), (std::vector<std::string>{kTestMessage, kTestMessage}));
    EXPECT_FALSE(std::filesystem::exists(kSettingsFile));  // the form's values, nothing saved

    edit("signal_chane")->setText("-100111, -100999");
    const QString unknown = click_and_read_box("pushButton_test_message");
    EXPECT_TRUE(unknown.startsWith("Delivered to 1 of 2 recipients")) << unknown.toStdString();
    EXPECT_TRUE(unknown.contains("-100999")) << unknown.toStdString();
    EXPECT_TRUE(unknown.contains("Telegram does not know that chat")) << unknown.toStdString();

    edit("signal_token")->setText("999999:TypoTypoTypo");
    const QString bad = click_and_read_box("pushButton_test_message");
    EXPECT_TRUE(bad.contains("check \"Bot Token\"")) << bad.toStdString();
    EXPECT_FALSE(bad.contains("TypoTypoTypo"));

    // Through the report file when that is the channel on the form.
    form->findChild<QRadioButton*>("signal_via_file")->setChecked(true);
    EXPECT_EQ(click_and_read_box("pushButton_test_message"), "Delivered to 1 of 1 recipients");
    EXPECT_NE(read_file("Report.txt").find(kTestMessage), std::string::npos);
}

TEST_F(TelegramButtons, FindChatIdOffersTheChatsAndAddsThePickedOne) {
    tg.set_updates(R"([
      {"update_id":1,"message":{"message_id":1,"chat":{"id":5551234,"first_name":"Ann","type":"private"},"text":"hi"}},
      {"update_id":2,"message":{"message_id":2,"chat":{"id":-1001234567890,"title":"Signals group","type":"supergroup"},"text":"x"}}
    ])");
    edit("signal_chane")->setText("-100111");
    QStringList offered;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
            offered = dialog->comboBoxItems();
            dialog->setTextValue(offered.value(1));
            dialog->accept();
        }
    });
    poll.start(5);
    button("pushButton_find_chat_id")->click();
    ASSERT_TRUE(wait_until([&] { return !offered.isEmpty(); }, 20000));
    EXPECT_EQ(offered, QStringList({"Signals group (supergroup)   -1001234567890", "Ann (private)   5551234"}));
    EXPECT_TRUE(wait_until([&] { return edit("signal_chane")->text() == "-100111, 5551234"; }, 2000))
        << edit("signal_chane")->text().toStdString();
    poll.stop();

    // A webhook in the way is told in plain words.
    tg.set_webhook(true);
    const QString refused = click_and_read_box("pushButton_find_chat_id");
    EXPECT_TRUE(refused.contains("a webhook is set")) << refused.toStdString();
}
