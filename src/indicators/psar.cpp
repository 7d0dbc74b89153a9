#include "indicators/psar.h"

#include <algorithm>

namespace {

struct SarState {
    bool rising = true;
    double af, hp, lp;
};

// One position of the walk; sar[i] already holds the previous stop.
void psar_step(SeriesView low, SeriesView high, double iaf, double maxaf, SarState& st, Series& sar, size_t i) {
    const double prev = sar[i - 1];
    sar[i] = prev + st.af * ((st.rising ? st.hp : st.lp) - prev);
    if (st.rising && low[i] < sar[i]) {
        st = {false, iaf, st.hp, low[i]};
        sar[i] = st.hp;
    } else if (!st.rising && high[i] > sar[i]) {
        st = {true, iaf, high[i], st.lp};
        sar[i] = st.lp;
    } else if (st.rising) {
        if (high[i] > st.hp) {
            st.hp = high[i];
            st.af = std::min(st.af + iaf, maxaf);
        }
        if (low[i - 1] < sar[i]) sar[i] = low[i - 1];
        if (low[i - 2] < sar[i]) sar[i] = low[i - 2];
    } else {
        if (low[i] < st.lp) {
            st.lp = low[i];
            st.af = std::min(st.af + iaf, maxaf);
        }
        if (high[i - 1] > sar[i]) sar[i] = high[i - 1];
        if (high[i - 2] > sar[i]) sar[i] = high[i - 2];
    }
}

}  // namespace

Series psar(SeriesView low, SeriesView high, SeriesView close, double iaf, double maxaf) {
    require_equal_lengths("psar", {{"low", low.size()}, {"high", high.size()}, {"close", close.size()}});
    if (close.empty()) throw IndicatorError(kEmptyData);
    Series sar(close.begin(), close.end());
    SarState st{true, iaf, high[0], low[0]};
    for (size_t i = 2; i < sar.size(); ++i) psar_step(low, high, iaf, maxaf, st, sar, i);
    return sar;
}
