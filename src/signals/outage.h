#pragma once
// Outage alerts: when the scan has had no candles from its source for a while, one
// message says so through the channel of the settings, and one more says when the
// candles are back. Each once per outage; a message the channel did not take is
// offered again after the next run.

#include <ctime>
#include <string>

#include "core/settings.h"

class OutageWatch {
public:
    // After each scan run. `got_candles` is false when the source check failed or every
    // fetch of the run failed; `host` is the source's address and `failure` what went
    // wrong last. `outage_minutes` 0 turns the alerts off.
    void run_ended(bool got_candles, const std::string& host, const std::string& failure, std::time_t now,
                   int outage_minutes, const Settings& settings);

    void reset() { *this = OutageWatch{}; }

private:
    bool send(const std::string& message, const Settings& settings);

    std::time_t since_ = 0;  // the first failed run of the outage; 0: none
    int runs_failed_ = 0;
    std::string host_, failure_;
    bool told_ = false;          // the outage message went out
    bool back_pending_ = false;  // candles are back; that message is still to go out
    std::time_t back_at_ = 0;
};

// The scan job's watch (its own thread only).
OutageWatch& outage_watch();

// "HH:MM" of the local wall clock at `t`.
std::string local_hm(std::time_t t);
