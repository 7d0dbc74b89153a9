// Draws one round badge per coin of the market table and saves it as <COIN>.png in
// the folder given on the command line. The colour comes from a hash of the coin's
// name, so a coin keeps its colour from one run of the tool to the next.

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <cstdint>
#include <cstdio>
#include <string>

#include "market/market_refresh.h"

namespace {

constexpr int kSize = 64;
constexpr double kRim = 2.0;

// FNV-1a: small, stable across platforms and compilers, which std::hash is not.
std::uint32_t name_hash(const std::string& name) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : name) h = (h ^ c) * 16777619u;
    return h;
}

QColor badge_colour(const std::string& coin) {
    const std::uint32_t h = name_hash(coin);
    return QColor::fromHsv(static_cast<int>(h % 360), 150 + static_cast<int>((h >> 9) % 70),
                           165 + static_cast<int>((h >> 17) % 50));
}

// The largest bold font at which the letters fit inside the circle's middle band.
QFont fitted_font(const QString& letters, double width, double height) {
    QFont font(letters.size() > 4 ? "DejaVu Sans Condensed" : "DejaVu Sans");
    font.setBold(true);
    for (int px = 28; px > 6; --px) {
        font.setPixelSize(px);
        const QRectF box = QFontMetricsF(font).tightBoundingRect(letters);
        if (box.width() <= width && box.height() <= height) break;
    }
    return font;
}

QImage draw_badge(const std::string& coin) {
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);

    const QColor base = badge_colour(coin);
    const QRectF circle(kRim, kRim, kSize - 2 * kRim, kSize - 2 * kRim);
    QLinearGradient shade(circle.topLeft(), circle.bottomLeft());
    shade.setColorAt(0, base.lighter(125));
    shade.setColorAt(1, base.darker(130));
    p.setBrush(shade);
    p.setPen(QPen(base.darker(170), kRim));
    p.drawEllipse(circle);

    const QString letters = QString::fromStdString(coin);
    p.setFont(fitted_font(letters, circle.width() * 0.78, circle.height() * 0.40));
    // Dark letters on the light badges (yellows, light greens), white ones elsewhere.
    const bool light = 0.299 * base.red() + 0.587 * base.green() + 0.114 * base.blue() > 150;
    const QColor ink = light ? base.darker(400) : QColor(Qt::white);
    const QColor shadow = light ? QColor(255, 255, 255, 90) : QColor(0, 0, 0, 90);
    p.setPen(shadow);
    p.drawText(circle.translated(0, 1.2), Qt::AlignCenter, letters);
    p.setPen(ink);
    p.drawText(circle, Qt::AlignCenter, letters);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_coin_icons <output folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (const auto& coin : market_coins()) {
        const QString file = folder + "/" + QString::fromStdString(coin) + ".png";
        if (!draw_badge(coin).save(file, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
