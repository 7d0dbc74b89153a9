#pragma once
// The pattern sweep: one run takes the pair the scan handed over last and, when it is
// a new pair, matches its closes at the current window length. The window grows by
// one after every pass over the pair list, from 21 to 100, then starts again at 21
// with a longer pause between runs.

#include <chrono>
#include <string>

struct SweepState {
    int w = 21;                // current window length
    std::string last_pattern;  // the pair analysed last
    int delay = 0;             // extra seconds between runs
};

SweepState sweep_state();
void set_sweep_state(SweepState state);
// Back to the start values (start-up; never during a run of the program).
void reset_sweep_state();

// One run of the sweep. Returns the pause before the next run: 1 s plus the extra
// delay. A failing report goes to the console once (not again while the same failure
// repeats) and the sweep goes on.
std::chrono::milliseconds manage_pattern_AI();
