/*
 * Gives each candle a Heikin-Ashi colour code, working on two candles at a time. price_action
 * brings either candle shape to four equally long price series, and colour_candles walks them,
 * passing pairs to ha_codes and single candles to ha_code. Both routes use the same arithmetic, so
 * a candle's code does not depend on how the range was split. A code needs only the candle and the
 * raw open and close of its predecessor, so any part of a series can be coloured on its own.
 */
#include "indicators/candle_colours.h"

#include <charconv>
#include <cmath>
#include <string>

#include "core/decimal_text.h"
#include "indicators/kernels.h"

const char* ha_code_text(HaCode code) {
    // The texts are picked by the enumerator's number, so their order has to follow HaCode's.
    static const char* const kText[] = {"G", "R", "GG", "RR"};
    return kText[static_cast<int>(code)];
}

namespace {

// The Heikin-Ashi codes of two candles, one to a lane, given the raw open and close of
// each one's predecessor. Every comparison is made for both lanes and the conditions
// are combined as numbers 0 and 1, without a jump: candle colours follow no pattern
// that a branch predictor could learn.
inline void ha_codes(Lanes prev_open, Lanes prev_close, Lanes open, Lanes high, Lanes low, Lanes close,
                     HaCode codes[2]) {
    const MaxOp first_max;
    const MinOp first_min;
    const Lanes ha_close = (open + high + low + close) / 4.0;
    const Lanes ha_open = (prev_open + prev_close) / 2.0;
    const Lanes ha_high = first_max(first_max(first_max(high, low), ha_open), ha_close);
    const Lanes ha_low = first_min(first_min(first_min(high, low), ha_open), ha_close);
    // Half a percent of the Heikin-Ashi open: at 200, a distance under 1.0 counts as touching.
    const Lanes tolerance = 0.005 * ha_open;
    const Lanes one = {1.0, 1.0}, zero = {};
    const Lanes falling = ha_open > ha_close ? one : zero, rising = ha_open < ha_close ? one : zero;
    // |d| < tolerance as d < tolerance and -d < tolerance: the same for every d, NaN
    // included.
    const Lanes below = ha_open - ha_low, above = ha_high - ha_close;
    const Lanes open_at_low = (below < tolerance ? one : zero) * (-below < tolerance ? one : zero);
    const Lanes close_at_high = (above < tolerance ? one : zero) * (-above < tolerance ? one : zero);
    // At most one of falling and rising is 1, so strong is 0 or 1.
    const Lanes strong = falling * open_at_low + rising * close_at_high;
    // Gives 0 to 3 as the index into kCode. Previous open 100 and close 102 make ha_open 101; open
    // 102, high 106, low 101, close 105 make ha_close 103.5. That is rising, but the high is 2.5
    // above the close with a tolerance of 0.505, so the index is 0, R. Equal open and close, or a
    // NaN in either, also give 0.
    const Lanes index = 2.0 * strong + falling;
    static constexpr HaCode kCode[4] = {HaCode::R, HaCode::G, HaCode::RR, HaCode::GG};
    for (int k = 0; k < 2; ++k) codes[k] = kCode[static_cast<int>(index[k])];
}

struct Ohlc {
    Series open, high, low, close;
};

Ohlc read_exchange_rows(const CandleSeries& c) {
    static const char* const kField[] = {"open", "high", "low", "close"};
    const size_t n = c.exchange_rows.size();
    Ohlc o{Series(n), Series(n), Series(n), Series(n)};
    Series* dest[] = {&o.open, &o.high, &o.low, &o.close};
    for (size_t r = 0; r < n; ++r) {
        const auto& row = c.exchange_rows[r];
        // Tested before any field is read, since the prices are fields 1 to 4 and field 0 is
        // skipped.
        if (row.size() < 5)
            throw IndicatorError("price_action: candle row " + std::to_string(r) + " has " +
                                 std::to_string(row.size()) + " fields, 5 needed");
        for (size_t f = 0; f < 4; ++f)
            if (!parse_decimal_text(row[f + 1], (*dest[f])[r]))
                throw IndicatorError("price_action: candle row " + std::to_string(r) + " field " +
                                     std::to_string(f + 1) + " (" + kField[f] + ") is not a number: \"" +
                                     row[f + 1].substr(0, 40) + "\"");
    }
    return o;
}

}  // namespace

HaCode ha_code(double prev_open, double prev_close, double open, double high, double low, double close) {
    HaCode codes[2];
    // The candle fills both lanes, so the two codes are equal and the first is answered.
    ha_codes(Lanes{prev_open, prev_open}, Lanes{prev_close, prev_close}, Lanes{open, open}, Lanes{high, high},
             Lanes{low, low}, Lanes{close, close}, codes);
    return codes[0];
}

std::vector<HaCode> price_action(const CandleSeries& candles, CandleShape shape) {
    const bool rows = shape == CandleShape::ExchangeRows;
    // Declared outside the branch because the references below may point into it until the end.
    Ohlc from_rows;
    if (rows) from_rows = read_exchange_rows(candles);
    const Series& o = rows ? from_rows.open : candles.opens;
    const Series& h = rows ? from_rows.high : candles.highs;
    const Series& l = rows ? from_rows.low : candles.lows;
    const Series& c = rows ? from_rows.close : candles.closes;
    // colour_candles goes by the number of closes alone, so a shorter series would be read past
    // its end.
    require_equal_lengths("price_action",
                          {{"opens", o.size()}, {"highs", h.size()}, {"lows", l.size()}, {"closes", c.size()}});
    std::vector<HaCode> codes(c.size());
    colour_candles(o.data(), h.data(), l.data(), c.data(), c.size(), 0, c.size(), codes.data());
    return codes;
}

// Writes the codes of candles first to first + count - 1 to codes[0] onwards. The range must lie
// within the n candles; a count of 0 writes nothing.
void colour_candles(const double* open, const double* high, const double* low, const double* close, size_t n,
                    size_t first, size_t count, HaCode* codes) {
    size_t k = first;
    const size_t end = first + count;
    if (k == 0 && k < end) {
        // Candle 0 has no candle before it and takes the last one, n - 1, as its predecessor, so
        // its code can change when the series grows.
        codes[0] = ha_code(open[n - 1], close[n - 1], open[0], high[0], low[0], close[0]);
        ++k;
    }
    // Each round reads predecessors from k - 1, so k must be at least 1 here. For candles 0 to 3,
    // candle 0 goes alone above, 1 and 2 go together, and 3 is left for the last line.
    for (; k + 2 <= end; k += 2)
        ha_codes(load_lanes(open + k - 1), load_lanes(close + k - 1), load_lanes(open + k), load_lanes(high + k),
                 load_lanes(low + k), load_lanes(close + k), codes + (k - first));
    if (k < end) codes[k - first] = ha_code(open[k - 1], close[k - 1], open[k], high[k], low[k], close[k]);
}
