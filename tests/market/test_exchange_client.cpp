// The exchange client against a loopback fake exchange that checks every signature.

#include <gtest/gtest.h>

#include <functional>

#include "fakes/fake_exchange.h"
#include "market/exchange_client.h"
#include "market/json_values.h"
#include "market/lumora_client.h"
#include "market/printed_form.h"
#include "support/fixed_clock.h"

namespace {

// Runs f and returns the text of the std::exception it throws. When nothing is thrown it returns a
// marker text, so a comparison with an expected error fails readably. Exceptions not derived from
// std::exception pass through.
template <class F>
std::string failure_of(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no failure)";
}

// Each expected value is the HMAC-SHA256 of the payload under the secret, as 64 lower-case hex
// digits. The payload is signed exactly as written, so the order of its parameters matters.
TEST(BinanceSignature, MatchesThePublishedExamples) {
    const std::string secret = "NhqMdurVZNhDcYAxH3XZu3Mcz5G0HFvS2l1XCnSvHtJF41MWplbaD0D1H7pFTf7v";
    const std::pair<const char*, const char*> cases[] = {
        {"symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&timestamp="
         "1499827319559",
         "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71"},
        {"timestamp=1499827319559", "2222d49722f6af5da13f6da6bfc0d7de19ca2815ebc98bbc49e4942268472f3f"},
        {"recvWindow=5000&timestamp=1499827319559", "82f4e72e95e63d666b6da651e82a701722ad8a785a169318d91f36f279c55821"},
    };
    for (const auto& [payload, hex] : cases) EXPECT_EQ(binance_signature(secret, payload), hex) << payload;
}

class ExchangeClientTest : public ::testing::Test {
protected:
    // Builds a new client on each call, and opening a client sends a ping. A test that checks the
    // recorded paths should therefore keep one client.
    ExchangeClient client() { return ExchangeClient(FakeExchange::kKey, FakeExchange::kSecret, fake.base_url()); }
    FakeExchange fake;
};

TEST_F(ExchangeClientTest, OpeningPingsAndSignedRequestsPassTheSignatureCheck) {
    auto c = client();
    EXPECT_EQ(fake.paths(), std::vector<std::string>{"/api/v3/ping"});
    EXPECT_GT(c.server_time(), 1600000000000LL);

    auto usdt = c.asset_balance("USDT");
    ASSERT_TRUE(usdt);
    EXPECT_EQ(usdt->free, "12.50000000");
    EXPECT_EQ(usdt->locked, "0.00000000");
    // With false the answer holds no USDT entry; the request still succeeds, and the missing asset
    // comes back as an empty optional.
    fake.set_usdt("", "", false);
    EXPECT_FALSE(c.asset_balance("USDT"));

    EXPECT_EQ(c.open_orders_text("ETHUSDT"), "[]");
    // Two balance requests and one for open orders. The ping and the server time are not signed
    // and do not count.
    EXPECT_EQ(fake.signed_ok(), 3);
    EXPECT_EQ(fake.bad_signatures(), 0);
}

// The time stamp of a signed request is the program's clock to the millisecond, read when
// the request is made; the fake exchange keeps the same clock, so a fixed time passes.
TEST_F(ExchangeClientTest, SignedRequestsAreStampedWithTheClockToTheMillisecond) {
    const auto t = WallClock::from_time_t(kFixedTime) + std::chrono::milliseconds(345);
    FixedWallClock clock(t);
    auto c = client();
    EXPECT_EQ(c.server_time(), kFixedTime * 1000 + 345);
    ASSERT_TRUE(c.asset_balance("USDT"));
    clock.set(t + std::chrono::milliseconds(1001));
    EXPECT_EQ(c.open_orders_text("ETHUSDT"), "[]");
    // The second stamp is 345 + 1001 = 1346 ms past the fixed time, so it shows both the carry
    // into the next second and that the clock is read anew per request. The server time leaves no
    // stamp.
    EXPECT_EQ(fake.signed_timestamps(), (std::vector<long long>{kFixedTime * 1000 + 345, kFixedTime * 1000 + 1346}));
    EXPECT_EQ(fake.bad_signatures(), 0);
}

// The fake's row i opens at 100 + i, with the high at 101 + i, the low at 99 + i, the close at
// 100.5 + i and the volume at 10 + i. Row 499 thus has a high of 600 and a close of 599.5, and
// checking both ends proves the order.
TEST_F(ExchangeClientTest, CandlesAreTheDefault500RowsOldestFirstWithTheirTexts) {
    auto candles = client().candles("ETHUSDT", "1w");
    ASSERT_EQ(candles.size(), 500u);
    EXPECT_EQ(fake.kline_intervals(), std::vector<std::string>{"1w"});
    EXPECT_DOUBLE_EQ(candles.opens[0], 100);
    EXPECT_DOUBLE_EQ(candles.highs[499], 600);
    EXPECT_DOUBLE_EQ(candles.lows[1], 100);
    EXPECT_DOUBLE_EQ(candles.closes[499], 599.5);
    EXPECT_DOUBLE_EQ(candles.volumes[2], 12);
    EXPECT_TRUE(candles.dates.empty());
    ASSERT_EQ(candles.exchange_rows.size(), 500u);
    // Keeps the first six values of the row as text: the time, a number in the answer, becomes a
    // string, and the prices keep their eight decimals.
    EXPECT_EQ(candles.exchange_rows[0], (std::vector<std::string>{"1624559520000", "100.00000000", "101.00000000",
                                                                  "99.00000000", "100.50000000", "10.00000000"}));
}

// The text follows Python's printing: True and None, numbers without quotes, and double quotes
// around a text that holds an apostrophe. Keys stay in the order received, and an order with fewer
// fields prints just those.
TEST_F(ExchangeClientTest, OpenOrdersArePrintedInTheExchangesOrder) {
    fake.set_open_orders(
        R"([{"symbol":"ETHUSDT","orderId":28,"orderListId":-1,"clientOrderId":"it's","price":"0.10000000",)"
        R"("isWorking":true,"stopPrice":null,"time":1499827319559},{"symbol":"ETHUSDT","orderId":29}])");
    EXPECT_EQ(client().open_orders_text("ETHUSDT"),
              "[{'symbol': 'ETHUSDT', 'orderId': 28, 'orderListId': -1, 'clientOrderId': \"it's\", 'price': "
              "'0.10000000', 'isWorking': True, 'stopPrice': None, 'time': 1499827319559}, {'symbol': 'ETHUSDT', "
              "'orderId': 29}]");
}

TEST_F(ExchangeClientTest, ErrorAnswersBecomeApiErrors) {
    auto c = client();
    EXPECT_EQ(failure_of([&] { c.candles("NOPEUSDT", "1h"); }), "APIError(code=-1121): Invalid symbol.");
    EXPECT_EQ(failure_of([&] { c.open_orders_text("NOPEUSDT"); }), "APIError(code=-1121): Invalid symbol.");
    EXPECT_EQ(failure_of([&] { c.candles("ETHUSDT", "7"); }), "APIError(code=-1120): Invalid interval.");

    // Opening only pings, so a wrong secret or key goes unnoticed until the first signed request.
    // That is why the client can be built outside failure_of.
    ExchangeClient wrong_secret(FakeExchange::kKey, std::string(64, 'x'), fake.base_url());
    EXPECT_EQ(failure_of([&] { wrong_secret.asset_balance(); }),
              "APIError(code=-1022): Signature for this request is not valid.");
    EXPECT_EQ(fake.bad_signatures(), 1);
    ExchangeClient wrong_key(std::string(64, 'k'), FakeExchange::kSecret, fake.base_url());
    EXPECT_EQ(failure_of([&] { wrong_key.open_orders_text("ETHUSDT"); }),
              "APIError(code=-2015): Invalid API-key, IP, or permissions for action.");
}

// Bad rows must fail as a whole instead of yielding partial candles. The first row case has five
// values where six are needed, and "0,5" is refused because of its comma. An error status gives
// the exchange's own code and message when the body is JSON holding them, else just the status.
TEST_F(ExchangeClientTest, MalformedOrFailedKlineAnswersFailClearly) {
    const struct {
        int status;
        const char* body;
        const char* text;
    } cases[] = {
        {200, "not json", "Answer is not JSON"},
        {200, R"({"rows":[]})", "Unexpected answer: not an array of kline rows"},
        {200, R"([[1,"1","2","0.5","1.5"]])", "Unexpected answer: a kline row is too short"},
        {200, R"([[1,"1","2",null,"1.5","3",2]])", "Not a number: null"},
        {200, R"([[1,"1","2","0,5","1.5","3",2]])", "Not a number: \"0,5\""},
        {500, "<html>Internal error</html>", "The exchange answered with HTTP status 500"},
        {429, R"({"code":-1003,"msg":"Too much request weight used."})",
         "APIError(code=-1003): Too much request weight used."},
    };
    auto c = client();
    for (const auto& k : cases) {
        // Replaces one answer only, so each case sets its own just before the request.
        fake.fail_klines(1, k.status, k.body);
        std::string got = failure_of([&] { c.candles("ETHUSDT", "1h"); });
        EXPECT_EQ(got.rfind(k.text, 0), 0u) << k.body << " gave " << got;
    }
    // No rows at all is valid and gives zero candles.
    EXPECT_DOUBLE_EQ(parse_exchange_candles("[]").size(), 0u);
}

TEST(ExchangeParsing, AnswersOutsideTheCommonFormReadTheSame) {
    const std::string plain = FakeExchange::klines_json(20);
    std::string escaped = plain;  // an escaped text in an unused position
    // Rewrites the last value of the first row that ends in "0" as an escape for the same
    // character. If the fake's rows stopped ending that way, find would give npos and replace
    // would throw.
    escaped.replace(escaped.find("\"0\"]"), 4, "\"\\u0030\"]");
    auto a = parse_exchange_candles(plain);
    auto b = parse_exchange_candles(escaped);
    EXPECT_EQ(a.closes, b.closes);
    EXPECT_EQ(a.exchange_rows, b.exchange_rows);
    EXPECT_EQ(a.size(), 20u);
}

// Answers that cannot be read fail with the reader's own error text: one nested far
// deeper than any real answer (printing it or naming it in an error would recurse off
// the stack) and one holding a number beyond a double's range.
TEST(ExchangeParsing, UnreadableAnswersFailWithTheReadersOwnText) {
    const size_t depth = 1'000'000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    const std::string too_deep = "Answer is not JSON: nested more than 100 deep";
    const std::string not_json = "Answer is not JSON: ";
    struct Case {
        const char* name;
        std::function<void()> read;
        std::string error;  // the text, or the start of it
    };
    const Case cases[] = {
        {"deep open orders", [&] { parse_open_orders(deep); }, too_deep},
        {"deep account", [&] { parse_asset_balance("{\"balances\":" + deep + "}", "USDT"); }, too_deep},
        {"deep klines", [&] { parse_exchange_candles("[[1," + deep + ",1,1,1,1]]"); }, too_deep},
        {"deep feed", [&] { parse_feed_candles("[{\"date\":\"d\",\"open\":" + deep + "}]"); }, too_deep},
        {"deep error answer",
         [&] {
             throw_error_answer({400, "{\"code\":-1,\"msg\":" + deep + "}", {}});
         },
         "The exchange answered with HTTP status 400"},
        {"huge open orders", [&] { parse_open_orders("[1e400]"); }, not_json},
        {"huge account", [&] { parse_asset_balance("{\"balances\":[],\"x\":1e400}", "USDT"); }, not_json},
        {"huge klines", [&] { parse_exchange_candles("[[1,1e400,1,1,1,1]]"); }, not_json},
        {"huge feed", [&] { parse_feed_candles("[{\"open\":1e400}]"); }, not_json},
    };
    // The type of the exception counts as well as its text: the JSON library's own exceptions do
    // not derive from std::runtime_error, so one that escapes lands in the second handler and
    // fails the case. ADD_FAILURE does not throw, so the remaining cases still run.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.read();
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, c.error.size()), c.error) << e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not the reader's text: " << e.what();
        }
    }
    // Brackets inside texts do not nest.
    const std::string deep_text = "[\"" + std::string(depth, '[') + "\"]";
    EXPECT_EQ(parse_open_orders(deep_text), "['" + std::string(depth, '[') + "']");
    // Three levels deep: list, object, list. The brackets after that lie inside a text, and the
    // escaped quote among them must not be taken for its end.
    EXPECT_TRUE(nesting_within("[{\"a\":[\"]]]\\\"[[[\"]}]", 3));
    // Four levels, one more than allowed.
    EXPECT_FALSE(nesting_within("[{\"a\":[[]]}]", 3));
}

TEST(ExchangeClientUnreachable, OpeningFailsWithTheTransportText) {
    // The constructor pings, so a refused connection shows here, before any request is made.
    EXPECT_THROW(ExchangeClient(FakeExchange::kKey, FakeExchange::kSecret, LoopbackHttp::refused_url()), HttpError);
}

// A text holding both kinds of quotes is put in single quotes with the inner single one escaped.
// Control characters become escapes such as \x01, while letters like ö stay as they are.
TEST(PrintedForm, WritesValuesTheWayPythonPrintsThem) {
    const std::pair<const char*, const char*> cases[] = {
        {R"("plain")", "'plain'"},
        {R"("it's")", R"("it's")"},
        {R"("both ' and \"")", R"('both \' and "')"},
        {R"("a\\b\nc\u0001")", R"('a\\b\nc\x01')"},
        {R"("größe")", "'größe'"},
        {"[true,false,null,1,-2,0.5,[]]", "[True, False, None, 1, -2, 0.5, []]"},
        {R"({"b":{"a":[1]},"a":{}})", "{'b': {'a': [1]}, 'a': {}}"},
    };
    // Parsed as ordered_json because plain json sorts its keys, which would print a before b in
    // the last case.
    for (const auto& [json, text] : cases) EXPECT_EQ(printed_form(nlohmann::ordered_json::parse(json)), text) << json;
}

}  // namespace
