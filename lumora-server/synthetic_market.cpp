/*
 * Generates candles as a pure function of pair, interval and candle index, with the clock deciding
 * only where the series ends and how far its last candle has formed. Random steps, occasional
 * trends and planted chart patterns add up to a free walk in log prices, which is bent to meet an
 * anchor level at each segment boundary. Each candle is then drawn as a path between two
 * neighbouring closes, turned into prices and rounded. The planted patterns can be listed
 * separately, from the same draws that shape the walk.
 */
#include "synthetic_market.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>

namespace {

// Counter-based randomness: every draw is a hash of (seed, stream, index), so any
// candle can be computed without walking from the beginning of time.
uint64_t mix(uint64_t x) {
    // The SplitMix64 step. Each operation can be inverted, so different inputs never collide here.
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

uint64_t hash_text(std::string_view s) {
    uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ULL;
    return mix(h);
}

// The stream number enters the hash, so that equal indexes used for different purposes give
// unrelated draws. Renumbering the entries changes the generated series.
enum Stream : uint64_t { kNoise = 1, kAnchor, kTrend, kTrendSize, kPattern, kSub, kWick, kVolume, kProfile };

uint64_t draw(uint64_t seed, Stream stream, int64_t i) {
    return mix(seed ^ mix(static_cast<uint64_t>(stream) * 0x632be59bd9b4e019ULL + static_cast<uint64_t>(i)));
}

double uniform(uint64_t seed, Stream stream, int64_t i) {
    // The top 53 bits fit a double exactly, so the result lies in [0, 1) and cannot round up to 1.
    return static_cast<double>(draw(seed, stream, i) >> 11) * 0x1.0p-53;
}

double normal(uint64_t seed, Stream stream, int64_t i) {
    const uint64_t h = draw(seed, stream, i);
    // Box-Muller from the two halves of one hash. The added half keeps u1 above zero, where the
    // logarithm would be infinite, and so limits the result to less than 6.8 in size.
    const double u1 = (static_cast<double>(h >> 32) + 0.5) * 0x1.0p-32;
    const double u2 = static_cast<double>(h & 0xffffffffULL) * 0x1.0p-32;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

// Rounds down where plain division rounds toward zero: -1 / 256 gives -1, not 0. Candles with
// negative indexes thus fall into the right block.
int64_t floor_div(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

struct KnownCoin {
    std::string_view coin;
    double price, vol_mult, liquidity;
};

// Rough levels of the big coins, so the demo looks familiar.
constexpr std::array<KnownCoin, 24> kKnownCoins{{
    {"BTC", 65000, 0.6, 40},    {"ETH", 3200, 0.75, 25}, {"BNB", 580, 0.8, 6},   {"SOL", 150, 1.0, 8},
    {"XRP", 0.55, 0.9, 6},      {"DOGE", 0.14, 1.2, 5},  {"ADA", 0.45, 1.0, 3},  {"LTC", 80, 0.9, 3},
    {"BCH", 450, 0.95, 2},      {"ETC", 25, 1.0, 2},     {"TRX", 0.12, 0.7, 2},  {"LINK", 14, 1.1, 2},
    {"SHIB", 0.000022, 1.3, 3}, {"MATIC", 0.7, 1.1, 2},  {"ATOM", 8, 1.1, 1.5},  {"XLM", 0.11, 0.9, 1},
    {"XMR", 160, 0.8, 0.8},     {"KCS", 9.5, 0.8, 0.6},  {"FIL", 5.5, 1.2, 1},   {"AAVE", 95, 1.1, 0.8},
    {"MKR", 2400, 1.0, 0.5},    {"ICP", 11, 1.3, 1},     {"HBAR", 0.08, 1.2, 1}, {"ALGO", 0.17, 1.1, 0.8},
}};

constexpr std::string_view kQuotes[] = {"USDT", "USDC", "BTC", "ETH", "KCS"};

std::string_view base_coin(std::string_view pair) {
    // "BTC-USDT" and "BTCUSDT" both give BTC. A name that is nothing but a quote coin, such as
    // "ETH", is returned whole, because the suffix must be shorter than the name.
    if (auto dash = pair.find('-'); dash != std::string_view::npos) return pair.substr(0, dash);
    for (std::string_view q : kQuotes)
        if (pair.size() > q.size() && pair.ends_with(q)) return pair.substr(0, pair.size() - q.size());
    return pair;
}

// ---- planted patterns ------------------------------------------------------

struct Knot {
    double x, y;
};

// An outline as straight lines between knots, with x running from 0 to 1 over the pattern's length
// and y in units of its amplitude. Only the first knot_count knots are used; x must rise strictly,
// since the interpolation divides by its differences.
struct Shape {
    std::string_view name;
    double sign;  // -1 turns a top into the matching bottom
    std::array<Knot, 8> knots;
    int knot_count;
};

constexpr std::array<Shape, 8> kShapes{{
    {"head and shoulders", 1, {{{0, 0}, {.15, .55}, {.3, .2}, {.5, 1}, {.7, .2}, {.85, .55}, {1, 0}}}, 7},
    {"inverse head and shoulders", -1, {{{0, 0}, {.15, .55}, {.3, .2}, {.5, 1}, {.7, .2}, {.85, .55}, {1, 0}}}, 7},
    {"double top", 1, {{{0, 0}, {.25, 1}, {.5, .45}, {.75, 1}, {1, 0}}}, 5},
    {"double bottom", -1, {{{0, 0}, {.25, 1}, {.5, .45}, {.75, 1}, {1, 0}}}, 5},
    {"triple top", 1, {{{0, 0}, {1. / 6, 1}, {2. / 6, .5}, {.5, 1}, {4. / 6, .5}, {5. / 6, 1}, {1, 0}}}, 7},
    {"triple bottom", -1, {{{0, 0}, {1. / 6, 1}, {2. / 6, .5}, {.5, 1}, {4. / 6, .5}, {5. / 6, 1}, {1, 0}}}, 7},
    {"bull flag", 1, {{{0, 0}, {.35, 1}, {.45, .85}, {.55, .97}, {.68, .8}, {.8, .92}, {1, .75}}}, 7},
    {"bear flag", -1, {{{0, 0}, {.35, 1}, {.45, .85}, {.55, .97}, {.68, .8}, {.8, .92}, {1, .75}}}, 7},
}};

// For the double top, x = 0.375 lies between (0.25, 1) and (0.5, 0.45) and gives 1 - 0.55 * 0.5 =
// 0.725.
double shape_at(const Shape& s, double x) {
    if (x <= 0) return 0;
    for (int i = 1; i < s.knot_count; ++i) {
        const Knot a = s.knots[i - 1], b = s.knots[i];
        if (x <= b.x) return a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
    }
    return s.knots[s.knot_count - 1].y;
}

constexpr int64_t kPatternBlock = 256;  // at most one pattern per block
constexpr double kPatternChance = 0.5;
constexpr int64_t kTrendBlock = 128;
constexpr double kTrendChance = 0.35;
constexpr int64_t kSegment = 1024;  // the walk is pinned to an anchor level every kSegment candles
constexpr int kSubSteps = 60;       // path points inside one candle

struct Placement {
    const Shape* shape;
    int64_t start;  // index of the candle before the first patterned one
    int length;
    double amplitude;  // in units of sigma
};

// The even draw decides whether the block has a pattern, the odd one supplies its details.
std::optional<Placement> pattern_in_block(uint64_t seed, int64_t block) {
    if (uniform(seed, kPattern, 2 * block) >= kPatternChance) return std::nullopt;
    const uint64_t h = draw(seed, kPattern, 2 * block + 1);
    const int length = 24 + static_cast<int>((h >> 8) % 37);
    // Length is 24 to 60 candles, and the start is limited so that the pattern ends inside its
    // block: with length 60 the offset is at most 194 and the last candle at 254. A candle
    // therefore needs to look only at its own block.
    const int64_t start = block * kPatternBlock + static_cast<int64_t>((h >> 20) % (kPatternBlock - length - 1));
    const double amplitude = 8.0 + 6.0 * static_cast<double>((h >> 40) & 0xffff) / 65536.0;
    return Placement{&kShapes[h % kShapes.size()], start, length, amplitude};
}

// ---- the walk --------------------------------------------------------------

class Walk {
public:
    // The seed takes the pair as spelled, so "BTC-USDT" and "BTCUSDT" give different series at the
    // same price level. Volatility grows with the square root of time: one hour is 12 times five
    // minutes, so sigma is about 3.46 times larger.
    Walk(std::string_view pair, const Interval& iv)
        : seed_(hash_text(std::string(pair) + "|" + std::string(iv.name))),
          profile_(pair_profile(pair)),
          sigma_(profile_.sigma_5m * std::sqrt(static_cast<double>(iv.ms) / 300'000.0)),
          minutes_(static_cast<double>(iv.ms) / 60'000.0) {}

    // Log closes of the candles first-1 .. last.
    std::vector<double> log_closes(int64_t first, int64_t last) const {
        std::vector<double> out;
        out.reserve(static_cast<size_t>(last - first + 2));
        std::vector<double> seg;
        for (int64_t k = floor_div(first - 1, kSegment); k <= floor_div(last, kSegment); ++k) {
            segment(k, seg);
            // Entry kSegment is left out, as it is the same level as entry 0 of the next segment
            // and would appear twice.
            for (int64_t j = 0; j < kSegment; ++j) {
                const int64_t n = k * kSegment + j;
                if (n >= first - 1 && n <= last) out.push_back(seg[static_cast<size_t>(j)]);
            }
        }
        return out;
    }

    // Candle n from its open and final close (log prices), formed up to fraction f.
    Candle candle(int64_t n, double lo, double lc, double f) const {
        // The path points do not depend on f; a larger f only adds more of them and longer wicks.
        // While a candle forms, its high therefore never falls and its low never rises.
        const int steps = std::clamp(static_cast<int>(f * kSubSteps), 0, kSubSteps);
        double p = lo, hi = lo, lw = lo;
        for (int s = 1; s <= steps; ++s) {
            const double t = static_cast<double>(s) / kSubSteps;
            // No wobble at the last step, so a finished candle closes on lc, where the next one
            // opens. Each candle has 64 draw indexes to itself, so kSubSteps must not exceed 64.
            const double wobble =
                s == kSubSteps ? 0 : sigma_ * std::sqrt(t * (1 - t)) * normal(seed_, kSub, n * 64 + s);
            p = lo + t * (lc - lo) + wobble;
            hi = std::max(hi, p);
            lw = std::min(lw, p);
        }
        hi += f * sigma_ * 0.25 * std::fabs(normal(seed_, kWick, 2 * n));
        lw -= f * sigma_ * 0.25 * std::fabs(normal(seed_, kWick, 2 * n + 1));
        // Volume is first reckoned in the quote coin, then divided by the close. For BTC at five
        // minutes the base is 2e5 * 40 = 8 million, or about 123 coins at 65000, before the random
        // factor and the increase for large moves.
        const double quote_volume = 2e5 * profile_.liquidity * minutes_ / 5.0 *
                                    std::exp(0.45 * normal(seed_, kVolume, n)) *
                                    (1.0 + 0.5 * std::fabs(lc - lo) / sigma_);
        const double close = std::exp(p);
        return Candle{0, std::exp(lo), std::exp(hi), std::exp(lw), close, f * quote_volume / close};
    }

    const PairProfile& profile() const { return profile_; }
    uint64_t seed() const { return seed_; }

private:
    double anchor(int64_t k) const {
        // With 1024 candles the reach is 16 sigma, capped at 0.3 in log price, so long intervals
        // do not scatter the anchors too widely.
        const double reach = std::min(0.3, 0.5 * sigma_ * std::sqrt(static_cast<double>(kSegment)));
        return std::log(profile_.base_price) + reach * normal(seed_, kAnchor, k);
    }

    double drift(int64_t n) const {
        const int64_t block = floor_div(n, kTrendBlock);
        const double u = uniform(seed_, kTrend, block);
        if (u >= kTrendChance) return 0;
        const double size = 0.08 + 0.12 * uniform(seed_, kTrendSize, block);
        // One draw serves twice: below 0.175 the block trends up, from there to 0.35 down, and
        // above that it has no trend.
        return (u < kTrendChance / 2 ? size : -size) * sigma_;
    }

    // Step from log close n-1 to log close n.
    double increment(int64_t n) const {
        const int64_t block = floor_div(n, kPatternBlock);
        const auto placed = pattern_in_block(seed_, block);
        if (placed && n > placed->start && n <= placed->start + placed->length) {
            const double len = placed->length;
            // Only the change in the outline is added, so the steps sum to the whole shape. A
            // double top of length 40 and amplitude 10 climbs one sigma per candle for its first
            // 10 candles. Noise is cut to 0.3 and drift is left out to keep the outline visible.
            const double shape_step = shape_at(*placed->shape, static_cast<double>(n - placed->start) / len) -
                                      shape_at(*placed->shape, static_cast<double>(n - 1 - placed->start) / len);
            return placed->shape->sign * placed->amplitude * sigma_ * shape_step +
                   0.3 * sigma_ * normal(seed_, kNoise, n);
        }
        return drift(n) + sigma_ * normal(seed_, kNoise, n);
    }

    // Log closes of segment k. The free walk is bent into a Brownian bridge between
    // the segment's two anchor levels, so segments join without a jump and the price
    // never wanders off.
    void segment(int64_t k, std::vector<double>& out) const {
        out.assign(kSegment + 1, 0.0);
        for (int64_t j = 1; j <= kSegment; ++j)
            out[static_cast<size_t>(j)] = out[static_cast<size_t>(j - 1)] + increment(k * kSegment + j);
        const double a0 = anchor(k), a1 = anchor(k + 1);
        // The excess of the free walk over the distance between anchors is removed in equal
        // shares. With anchors 7.0 and 7.1 and a walk ending at 0.3, miss is 0.2 and the last
        // entry becomes 7.0 + 0.3 - 0.2 = 7.1.
        const double miss = out[kSegment] - (a1 - a0);
        for (int64_t j = 0; j <= kSegment; ++j)
            out[static_cast<size_t>(j)] += a0 - miss * static_cast<double>(j) / kSegment;
    }

    // Order matters: members are initialized as declared, and sigma_ is computed from profile_.
    uint64_t seed_;
    PairProfile profile_;
    double sigma_;
    double minutes_;
};

Candle rounded(Candle c, int decimals) {
    c.open = round_decimals(c.open, decimals);
    c.high = round_decimals(c.high, decimals);
    c.low = round_decimals(c.low, decimals);
    c.close = round_decimals(c.close, decimals);
    c.volume = round_decimals(c.volume, 2);
    return c;
}

}  // namespace

PairProfile pair_profile(std::string_view pair) {
    const std::string_view coin = base_coin(pair);
    for (const KnownCoin& k : kKnownCoins)
        if (k.coin == coin) return {k.price, 0.0018 * k.vol_mult, k.liquidity};
    // Seeded by the coin alone, so an unlisted coin has one level and volatility whatever its
    // quote. The price is spread evenly on a log scale: a draw of 0.5 gives about 0.71.
    const uint64_t seed = hash_text(coin);
    const double price = 0.01 * std::exp(uniform(seed, kProfile, 0) * std::log(5000.0));  // 0.01 .. 50
    return {price, 0.0018 * (0.9 + 0.7 * uniform(seed, kProfile, 1)), 0.05 + 1.5 * uniform(seed, kProfile, 2)};
}

std::vector<Candle> synthetic_candles(std::string_view pair, const Interval& iv, int count, int64_t now_ms) {
    if (count <= 0) return {};
    const int64_t last = candle_index(now_ms, iv);
    return synthetic_range(pair, iv, last - count + 1, last, now_ms);
}

std::vector<Candle> synthetic_range(std::string_view pair, const Interval& iv, int64_t first, int64_t last,
                                    int64_t now_ms) {
    const int64_t forming = candle_index(now_ms, iv);
    // Candles after the forming one are cut off, so the result may be shorter than asked for, or
    // empty.
    last = std::min(last, forming);
    if (last < first) return {};
    const Walk walk(pair, iv);
    const int64_t count = last - first + 1;
    const std::vector<double> logs = walk.log_closes(first, last);
    // Taken from the base price rather than each candle's own, so the whole series has the same
    // number of decimals.
    const int decimals = price_decimals(walk.profile().base_price);
    const double formed = static_cast<double>(now_ms - candle_open_ms(forming, iv)) / static_cast<double>(iv.ms);

    std::vector<Candle> out;
    out.reserve(static_cast<size_t>(count));
    for (int64_t n = first; n <= last; ++n) {
        const size_t i = static_cast<size_t>(n - first);
        // The logs begin one candle early: logs[i] is the previous close and serves as the open,
        // logs[i + 1] is the candle's own close.
        Candle c = walk.candle(n, logs[i], logs[i + 1], n == forming ? formed : 1.0);
        c.open_ms = candle_open_ms(n, iv);
        out.push_back(rounded(c, decimals));
    }
    return out;
}

std::vector<PlantedPattern> planted_patterns(std::string_view pair, const Interval& iv, int64_t first, int64_t last) {
    const Walk walk(pair, iv);
    std::vector<PlantedPattern> out;
    for (int64_t b = floor_div(first, kPatternBlock); b <= floor_div(last, kPatternBlock); ++b) {
        const auto placed = pattern_in_block(walk.seed(), b);
        // Only patterns lying wholly within first to last are listed. The added 1 skips the candle
        // before the pattern, which start refers to.
        if (placed && placed->start + 1 >= first && placed->start + placed->length <= last)
            out.push_back({placed->shape->name, placed->start + 1, placed->length});
    }
    return out;
}
