// The exact bits of the per-pair analysis. Every output series of compute_indicators,
// NaN positions and payloads included, is hashed over a fixed set of candle series
// and options and compared with hashes recorded from a trusted build. Work on the
// speed of the indicators must leave every bit as it was: a rule that compares two
// indicators can flip on the last bit of either. A deliberate change of a result
// updates the constants; the failure message prints the new ones.
//
// The candles are built with integer arithmetic and the four basic operations only,
// so that every platform and standard library builds the same bits.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "core/settings.h"
#include "indicators/indicator_set.h"

namespace {

// splitmix64: a fixed sequence of 64-bit values, and uniform doubles in [0, 1) from it.
class Uniform {
public:
    explicit Uniform(std::uint64_t seed) : state_(seed) {}

    double operator()() {
        std::uint64_t z = state_ += 0x9e3779b97f4a7c15u;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        z ^= z >> 31;
        return static_cast<double>(z >> 11) * 0x1p-53;
    }

private:
    std::uint64_t state_;
};

// A random walk around 2500 with wicks, volumes and about one unchanged close in ten.
CandleSeries walk(size_t n, std::uint64_t seed) {
    Uniform u(seed);
    CandleSeries c;
    double price = 2500.0;
    for (size_t i = 0; i < n; ++i) {
        const double open = price;
        if (u() >= 0.1) price *= 1.0 + (u() - 0.5) * 0.02;
        c.opens.push_back(open);
        c.closes.push_back(price);
        c.highs.push_back(std::max(open, price) * (1.0 + u() * 0.004));
        c.lows.push_back(std::min(open, price) * (1.0 - u() * 0.004));
        c.volumes.push_back(10.0 + 990.0 * u());
    }
    return c;
}

// The exchange's text rows of the candles, each number in its shortest exact form.
CandleSeries with_rows(CandleSeries c) {
    auto text = [](double v) {
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        return std::string(buf, r.ptr);
    };
    for (size_t i = 0; i < c.size(); ++i)
        c.exchange_rows.push_back({"1700000000000", text(c.opens[i]), text(c.highs[i]), text(c.lows[i]),
                                   text(c.closes[i]), text(c.volumes[i])});
    return c;
}

void set_candle(CandleSeries& c, size_t i, double v) {
    c.opens[i] = c.highs[i] = c.lows[i] = c.closes[i] = v;
}

// Leading NaN candles, NaN closes, highs, lows and volumes here and there.
CandleSeries with_gaps(CandleSeries c) {
    for (size_t i = 0; i < 20; ++i) set_candle(c, i, kNaN);
    for (size_t i : {57u, 300u, 301u, 302u, 777u, 1500u}) c.closes[i] = kNaN;
    c.highs[420] = c.lows[901] = c.volumes[1200] = kNaN;
    return c;
}

// Flat stretches (look-backs without a range, moves of zero), candles at zero and
// zero volumes.
CandleSeries with_flats_and_zeros(CandleSeries c) {
    for (size_t i = 200; i < 280; ++i) set_candle(c, i, 2417.5);
    for (size_t i = 600; i < 640; ++i) set_candle(c, i, 0.0);
    for (size_t i = 900; i < 950; ++i) c.volumes[i] = 0.0;
    for (size_t i = 1400; i < 1403; ++i) set_candle(c, i, c.closes[1399]);
    return c;
}

// Values that no difference of prices survives: an infinite close and a huge one.
CandleSeries with_extremes(CandleSeries c) {
    c.closes[150] = std::numeric_limits<double>::infinity();
    c.highs[151] = 1e300;
    c.closes[320] = 1e300;
    return c;
}

IndicatorOptions defaults() {
    return Settings{}.indicator_options;
}

IndicatorOptions with(std::initializer_list<std::pair<IndicatorOption, int>> changes) {
    IndicatorOptions o = defaults();
    for (const auto& [k, v] : changes) o[k] = v;
    return o;
}

// Small and odd periods: windows of one, MACD fast above slow, an RSI other than 14,
// MFI over no candle.
const IndicatorOptions kSmall = with({{kOptSmaFast, 1},
                                      {kOptSmaSlow, 3},
                                      {kOptBbPeriod, 1},
                                      {kOptTdPeriod, 2},
                                      {kOptRsiPeriod, 2},
                                      {kOptAtrPeriod, 1},
                                      {kOptMacdFast, 5},
                                      {kOptMacdSlow, 3},
                                      {kOptMacdSignal, 2},
                                      {kOptEma1, 2},
                                      {kOptEma2, 3},
                                      {kOptEma3, 5},
                                      {kOptMfiPeriod, 0}});
const IndicatorOptions kOdd = with({{kOptSmaFast, 13},
                                    {kOptSmaSlow, 50},
                                    {kOptBbPeriod, 33},
                                    {kOptTdPeriod, 31},
                                    {kOptRsiPeriod, 9},
                                    {kOptAtrPeriod, 27},
                                    {kOptMacdFast, 21},
                                    {kOptMacdSlow, 55},
                                    {kOptMacdSignal, 13},
                                    {kOptEma1, 17},
                                    {kOptEma2, 99},
                                    {kOptEma3, 200},
                                    {kOptMfiPeriod, 1}});
// Periods at and beyond the candles (2000 of them).
const IndicatorOptions kLong = with({{kOptSmaFast, 2000},
                                     {kOptSmaSlow, 5000},
                                     {kOptBbPeriod, 1000},
                                     {kOptTdPeriod, 700},
                                     {kOptRsiPeriod, 1999},
                                     {kOptAtrPeriod, 2500},
                                     {kOptMacdSignal, 1990},
                                     {kOptEma1, 1500},
                                     {kOptEma2, 2001},
                                     {kOptEma3, 10000},
                                     {kOptMfiPeriod, 2000}});

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v;
    h *= 0x100000001b3u;
    return h ^ (h >> 29);
}

std::uint64_t hash_bits(const Series& s) {
    std::uint64_t h = mix(0xcbf29ce484222325u, s.size());
    for (double x : s) h = mix(h, std::bit_cast<std::uint64_t>(x));
    return h;
}

std::uint64_t hash_codes(const std::vector<HaCode>& codes) {
    std::uint64_t h = mix(0xcbf29ce484222325u, codes.size());
    for (HaCode x : codes) h = mix(h, static_cast<std::uint64_t>(x));
    return h;
}

struct NamedHash {
    const char* name;
    std::uint64_t hash;
};

constexpr size_t kOutputs = 22;

std::array<NamedHash, kOutputs> hash_outputs(const IndicatorSet& s) {
    return {{
        {"sma_fast", hash_bits(s.sma_fast)},
        {"sma_slow", hash_bits(s.sma_slow)},
        {"tema", hash_bits(s.tema)},
        {"dema", hash_bits(s.dema)},
        {"bb.upper", hash_bits(s.bb.upper)},
        {"bb.middle", hash_bits(s.bb.middle)},
        {"bb.lower", hash_bits(s.bb.lower)},
        {"rsi", hash_bits(s.rsi)},
        {"atr", hash_bits(s.atr)},
        {"sar", hash_bits(s.sar)},
        {"macd.macd", hash_bits(s.macd.macd)},
        {"macd.signal", hash_bits(s.macd.signal)},
        {"macd.histogram", hash_bits(s.macd.histogram)},
        {"ema1", hash_bits(s.ema1)},
        {"ema2", hash_bits(s.ema2)},
        {"ema3", hash_bits(s.ema3)},
        {"mfi", hash_bits(s.mfi)},
        {"stoch.k", hash_bits(s.stoch.k)},
        {"stoch.d", hash_bits(s.stoch.d)},
        {"stochrsi.k", hash_bits(s.stochrsi.k)},
        {"stochrsi.d", hash_bits(s.stochrsi.d)},
        {"ha", hash_codes(s.ha)},
    }};
}

struct Case {
    const char* name;
    CandleSeries candles;
    IndicatorOptions options;
    CandleShape shape;
    std::uint64_t want;  // all outputs of this case
};

std::string hex(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%016llxu", static_cast<unsigned long long>(v));
    return buf;
}

TEST(AnalysisBits, EveryOutputKeepsItsBits) {
    const CandleSeries w2000 = walk(2000, 1);
    constexpr CandleShape kSeq = CandleShape::Sequences, kRows = CandleShape::ExchangeRows;
    const Case cases[] = {
        {"defaults, 500 candles", walk(500, 2), defaults(), kSeq, 0x1818bd9f392922dcu},
        {"defaults, 2000 candles", w2000, defaults(), kSeq, 0x3c3c0d4f93cc1597u},
        {"defaults, 2000 exchange rows", with_rows(w2000), defaults(), kRows, 0x3c3c0d4f93cc1597u},
        {"just enough for the MACD", walk(26, 3), defaults(), kSeq, 0x0c75d58c9c7ff9b7u},
        {"block edges", walk(1025, 4), defaults(), kSeq, 0x0bbfb7694607504fu},
        {"small periods, 500 candles", walk(500, 5), kSmall, kSeq, 0x791927deeca66540u},
        {"odd periods, 2000 candles", w2000, kOdd, kSeq, 0xe61bcad649ec9187u},
        {"long periods", w2000, kLong, kSeq, 0xb4fe62858e9f7550u},
        {"gaps", with_gaps(walk(2000, 6)), defaults(), kSeq, 0x4803f24f7adbfe5cu},
        {"gaps, exchange rows, odd periods", with_rows(with_gaps(walk(2000, 6))), kOdd, kRows, 0x7c12619170fec2d8u},
        {"flats and zeros", with_flats_and_zeros(walk(2000, 7)), defaults(), kSeq, 0x19c82e8fc05a4973u},
        {"flats and zeros, small periods", with_flats_and_zeros(walk(2000, 7)), kSmall, kSeq, 0x459eefc82d6832bbu},
        {"extremes", with_extremes(walk(500, 8)), defaults(), kSeq, 0xf9fd7d48569fd5e7u},
        {"extremes, odd periods", with_extremes(walk(500, 8)), kOdd, kSeq, 0xe99621b074abbf20u},
    };
    // Each output over all cases, so that a failure names the series as well as the case.
    const NamedHash kWantPerOutput[kOutputs] = {
        {"sma_fast", 0xe4b3dbd4d9846ec6u},
        {"sma_slow", 0x7846a9daa732e8f1u},
        {"tema", 0xd629e548346958b3u},
        {"dema", 0x2f8b71087bec0d04u},
        {"bb.upper", 0xdd499f58d09855e5u},
        {"bb.middle", 0x77bc6fb34c2101f8u},
        {"bb.lower", 0x3174768f4991b711u},
        {"rsi", 0x1a80f8813227edcbu},
        {"atr", 0x3770ef745c54b3fdu},
        {"sar", 0xc29193da6f320d12u},
        {"macd.macd", 0x0b9d48e50cb158c3u},
        {"macd.signal", 0x0425ee90b90b5beau},
        {"macd.histogram", 0x209860387c3dbf4eu},
        {"ema1", 0xf339b7f80cf83936u},
        {"ema2", 0x3abc5ad94548636du},
        {"ema3", 0xff19fd924474e6ffu},
        {"mfi", 0x8a0cad9e3c0b89bbu},
        {"stoch.k", 0x4c7e9fd85547b645u},
        {"stoch.d", 0x568eea758e3da4a8u},
        {"stochrsi.k", 0x580fc66f4302ee05u},
        {"stochrsi.d", 0x928fab40ea2482a9u},
        {"ha", 0x936611e4861142b2u},
    };
    std::array<std::uint64_t, kOutputs> per_output;
    per_output.fill(0xcbf29ce484222325u);
    IndicatorSet reused;  // each case computed again into what the case before left
    for (const Case& k : cases) {
        const std::array<NamedHash, kOutputs> h = hash_outputs(compute_indicators(k.candles, k.options, k.shape));
        compute_indicators(k.candles, k.options, k.shape, reused);
        const std::array<NamedHash, kOutputs> again = hash_outputs(reused);
        std::uint64_t all = 0xcbf29ce484222325u;
        for (size_t j = 0; j < kOutputs; ++j) {
            all = mix(all, h[j].hash);
            per_output[j] = mix(per_output[j], h[j].hash);
            EXPECT_EQ(again[j].hash, h[j].hash) << k.name << ", into a used set: " << h[j].name;
        }
        EXPECT_EQ(all, k.want) << k.name << ": " << hex(all);
    }
    for (size_t j = 0; j < kOutputs; ++j)
        EXPECT_EQ(per_output[j], kWantPerOutput[j].hash) << kWantPerOutput[j].name << ": " << hex(per_output[j]);
}

}  // namespace
