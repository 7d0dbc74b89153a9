#pragma once
// The Lumora server's candle data feed: GET /api/get_data.

#include <optional>
#include <string>

#include "core/candles.h"
#include "market/http_client.h"

// The interval as the feed expects it: "5min" -> "5m", "15min" -> "15m", "30min" -> "30m",
// "1hour" -> "1h", "4hour" -> "4h"; anything else unchanged.
std::string lumora_wire_interval(const std::string& time_frame);

// The candles of a feed answer (an array of candle objects, newest first), oldest
// first, dates included. Throws std::runtime_error when the answer has another shape.
CandleSeries parse_feed_candles(const std::string& body);

// The request lumora_client sends, and the reading of its answer: the candles, or
// nothing for a status other than 200 (a malformed answer throws).
HttpRequest lumora_request(const std::string& apikey, const std::string& pair_sym, const std::string& time_frame,
                           int no_of_candles);
std::optional<CandleSeries> read_lumora_answer(const HttpResponse& answer);
inline constexpr const char* kLumoraProblemText = "Problem in lumora client";

// Asks the feed for `no_of_candles` candles of `pair_sym` (sent upper-case). The empty
// result (nullopt) stands for an answer with a status other than 200; "Problem in
// lumora client" then goes to standard output. A transport failure (HttpError), a
// missing server address and a malformed answer throw to the caller.
std::optional<CandleSeries> lumora_client(HttpClient& http, const std::string& apikey, const std::string& pair_sym,
                                          const std::string& time_frame, int no_of_candles);

// The same through a client of its own.
std::optional<CandleSeries> lumora_client(const std::string& apikey, const std::string& pair_sym,
                                          const std::string& time_frame, int no_of_candles);
