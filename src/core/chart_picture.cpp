/*
 * Keeps the picture maker in force behind a mutex and turns a request into PNG bytes, or into a
 * reason in `why` when the maker is absent, has no candles to draw or throws. The two text helpers
 * walk UTF-8 by lead bytes to count and cut in UTF-16 units.
 */
#include "core/chart_picture.h"

#include <algorithm>
#include <exception>
#include <mutex>

SharedValue<ChartOverlays> g_chart_overlays;

namespace {

std::mutex g_maker_mutex;
std::shared_ptr<const PictureMaker> g_maker;

// Bytes of the UTF-8 sequence that `lead` starts (1 for a stray continuation byte).
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

}  // namespace

void set_picture_maker(PictureMaker maker) {
    std::lock_guard lock(g_maker_mutex);
    g_maker = maker ? std::make_shared<const PictureMaker>(std::move(maker)) : nullptr;
}

std::optional<std::string> make_picture(const PictureRequest& request, std::string& why) {
    std::shared_ptr<const PictureMaker> maker;
    {
        // Held only to copy the pointer: drawing runs unlocked, and the copy keeps the maker alive
        // if another thread replaces it meanwhile.
        std::lock_guard lock(g_maker_mutex);
        maker = g_maker;
    }
    if (!maker) {
        why = "this program draws no pictures";
        return std::nullopt;
    }
    if (!request.series || request.series->g_closes.empty() || request.first >= request.series->g_closes.size()) {
        why = "no candles of the pair yet";
        return std::nullopt;
    }
    try {
        return (*maker)(request);
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
        why = "the picture could not be drawn";
    }
    return std::nullopt;
}

std::size_t utf16_length(const std::string& text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = sequence_length(static_cast<unsigned char>(text[i]));
        // A four-byte sequence needs a surrogate pair, so "a" and one emoji count 1 + 2 = 3.
        units += n == 4 ? 2 : 1;
        i += n;
    }
    return units;
}

std::string utf16_prefix(const std::string& text, std::size_t units) {
    std::size_t used = 0, i = 0;
    while (i < text.size()) {
        const std::size_t n = sequence_length(static_cast<unsigned char>(text[i]));
        const std::size_t u = n == 4 ? 2 : 1;
        // With 2 units, "a" and an emoji give "a" alone, never half a pair.
        if (used + u > units) break;
        used += u;
        i += n;
    }
    return text.substr(0, std::min(i, text.size()));
}
