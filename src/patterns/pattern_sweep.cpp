#include "patterns/pattern_sweep.h"

#include <iostream>
#include <mutex>

#include "core/gui_bridge.h"
#include "core/shared_state.h"
#include "patterns/pattern_matcher.h"
#include "patterns/template_bank.h"

namespace {

constexpr int kFirstWindow = 21;
constexpr int kLastWindow = 100;
constexpr int kDelayAfterWrap = 29;  // seconds, on top of the one-second pace

std::mutex g_state_mutex;
SweepState g_state;
std::string g_last_failure;  // touched by the sweep's own thread only

// Moves the sweep on to `pair` and returns the window length to analyse it at.
int advance_to(const std::string& pair, const std::vector<std::string>& pairs) {
    std::lock_guard lock(g_state_mutex);
    if (!pairs.empty() && g_state.last_pattern == pairs.back()) ++g_state.w;
    if (g_state.w > kLastWindow) {
        g_state.delay = kDelayAfterWrap;
        g_state.w = kFirstWindow;
    }
    g_state.last_pattern = pair;
    return g_state.w;
}

// A run that fails keeps the sweep going; the console hears of a failure once, not at
// every pair that fails the same way (an unreachable relay, an unreadable settings file).
void report_failure(const std::string& what) {
    if (what == g_last_failure) return;
    g_last_failure = what;
    std::cout << "*********************\nPattern sweep: " << what << std::endl;
    print_console("*********************\n" + what);
}

void analyse(const PatternHandOver& hand, int w) {
    const auto names = final_pattern_list.get();
    const double min_resemblity = *minimum_resemblance.get() / 100.0;
    try {
        pattern_AI(hand.pair, hand.closes, template_bank(), *names, min_resemblity, w, hand.candles);
        g_last_failure.clear();
    } catch (const std::exception& e) {
        report_failure(e.what());
    } catch (...) {
        report_failure("Pattern report failed");
    }
}

}  // namespace

SweepState sweep_state() {
    std::lock_guard lock(g_state_mutex);
    return g_state;
}

void set_sweep_state(SweepState state) {
    std::lock_guard lock(g_state_mutex);
    g_state = std::move(state);
}

void reset_sweep_state() {
    set_sweep_state(SweepState{});
}

std::chrono::milliseconds manage_pattern_AI() {
    const auto hand = gg_closes.get();  // pair and closes as one unit
    const std::string last = sweep_state().last_pattern;
    if (!hand->pair.empty() && hand->pair != last) analyse(*hand, advance_to(hand->pair, *final_pair_sym_list.get()));
    return std::chrono::seconds(1 + sweep_state().delay);
}
