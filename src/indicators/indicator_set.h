#pragma once
// Every indicator of a pair's analysis, computed together: one walk over the candles
// runs the steps of all of them side by side (see indicator_steps.h), and the result
// is the same to the bit as each indicator function's on its own.
//
//   const IndicatorSet s = compute_indicators(candles, settings.indicator_options, shape);

#include <vector>

#include "core/candles.h"
#include "core/settings.h"
#include "indicators/averages.h"
#include "indicators/candle_colours.h"
#include "indicators/oscillators.h"

// Every indicator series the rules read, each as long as the candles.
struct IndicatorSet {
    Series sma_fast, sma_slow;  // SMA of the closes, sma_fast and sma_slow periods
    Series tema, dema;          // td_period
    Bands bb;                   // bb_period, deviation 2
    Series rsi;                 // rsi_period
    std::vector<HaCode> ha;     // price_action
    Series atr;                 // atr_period
    Series sar;                 // psar with its defaults
    MacdLines macd;             // macd_fast_period, macd_slow_period, macd_signal_period
    Series ema1, ema2, ema3;    // ema1, ema2, ema3 periods
    Series mfi;                 // mfi_period
    StochLines stoch;           // STOCH(highs, lows, closes, 14, 3, 3)
    StochLines stochrsi;        // STOCHRSI(closes, 14, 3, 3)
};

// The indicators of the rules, in this order (which decides the error reported first
// when several fail): SMA fast and slow, TEMA and DEMA (td_period), BBANDS (bb_period,
// 2), RSI (rsi_period), price_action(candles, shape), ATR (atr_period), psar
// (0.02, 0.2), MACD (macd fast, slow, signal), EMA ema1/ema2/ema3, MFI (mfi_period),
// STOCH(highs, lows, closes, 14, 3, 3), STOCHRSI(closes, 14, 3, 3).
IndicatorSet compute_indicators(const CandleSeries& candles, const IndicatorOptions& options, CandleShape shape);
// The same into `into`, whose memory is used again: for pair after pair of long series.
// After an error `into` holds nothing to read.
void compute_indicators(const CandleSeries& candles, const IndicatorOptions& options, CandleShape shape,
                        IndicatorSet& into);
