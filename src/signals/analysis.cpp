/*
 * Turns one pair's candles into indicators, then rules, then the series the chart draws.
 * analyse_pair checks the shape before computing anything, so sequences of unequal length end in
 * an exception instead of a result. chart_series only copies from a finished analysis, and no
 * state is kept between calls.
 */
#include "signals/analysis.h"

std::array<int, kRuleCount> PairAnalysis::newest_rules() const {
    const size_t n = rules.my_.size();
    // With no candles n - 1 would wrap around to the largest size_t, so the empty case must leave
    // before it.
    if (n == 0) throw IndicatorError(kEmptyData);
    return rules.at(n - 1);
}

void require_candle_shape(const CandleSeries& c, CandleShape shape) {
    require_equal_lengths("candles", {{"opens", c.opens.size()},
                                      {"highs", c.highs.size()},
                                      {"lows", c.lows.size()},
                                      {"closes", c.closes.size()},
                                      {"volumes", c.volumes.size()}});
    // Exchange rows are counted for this shape alone; with the other shape their number is not
    // looked at.
    if (shape == CandleShape::ExchangeRows)
        require_equal_lengths("candles", {{"closes", c.closes.size()}, {"exchange rows", c.exchange_rows.size()}});
}

PairAnalysis analyse_pair(const CandleSeries& candles, const Settings& settings, CandleShape shape) {
    require_candle_shape(candles, shape);
    PairAnalysis a;
    a.indicators = compute_indicators(candles, settings.indicator_options, shape);
    // Takes the indicators computed just above, with the same options, so the two steps cannot be
    // swapped.
    a.rules = evaluate_rules(candles, a.indicators, settings.indicator, settings.indicator_options);
    return a;
}

ChartSeriesSet chart_series(const std::string& pair, const CandleSeries& c, const PairAnalysis& a) {
    const IndicatorSet& s = a.indicators;
    ChartSeriesSet g;
    g.pair = pair;
    g.g_opens = c.opens;
    g.g_highs = c.highs;
    g.g_lows = c.lows;
    g.g_closes = c.closes;
    g.g_SMA = {s.sma_fast, s.sma_slow};
    g.g_EMA = {s.ema1, s.ema2, s.ema3};
    g.g_BB = {s.bb.upper, s.bb.middle, s.bb.lower};
    g.g_tema = s.tema;
    g.g_dema = s.dema;
    g.g_stoch = {s.stoch.k, s.stoch.d};
    g.g_STOCH = g.g_stoch;
    g.g_stochrsi = {s.stochrsi.k, s.stochrsi.d};
    g.g_PSAR = s.sar;
    g.g_MACD = {s.macd.macd, s.macd.signal};
    g.g_RSI = s.rsi;
    g.g_MFI = s.mfi;
    g.g_ATR = s.atr;
    // assign copies element by element, so the chart's vector may hold another number type than
    // the signal.
    g.g_my_strategy_data.assign(a.rules.my_strategy.begin(), a.rules.my_strategy.end());
    g.g_load = true;
    return g;
}
