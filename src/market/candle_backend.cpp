#include "market/candle_backend.h"

// The one place that turns the source number into a back-end: everything past this
// asks the back-end itself.
const CandleBackend& candle_backend(int broker) {
    return broker == 1 ? exchange_candles() : feed_candles();
}

const CandleBackend& candle_backend(const Settings& settings) {
    return candle_backend(settings.broker());
}

const CandleBackend& startup_probe(const Settings& settings, const MessageBoxFn& message_box) {
    return candle_backend(settings).startup_check(settings, message_box);
}
