/*
 * Paints one candle chart with overlays, pattern points and a signal marker into an image and
 * encodes it as PNG. A request passes from render_report_picture() through draw_report_picture()
 * to png_of(). Painter first divides the image into panels and then collects their value ranges;
 * the drawing steps rely on both to turn candle indexes and prices into pixels. Drawing order is
 * stacking order, so later steps cover earlier ones. Overlay names are resolved through the
 * chart's own tables.
 */
#include "chart/report_picture.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "chart/chart_tables.h"

namespace {

// Margins in pixels: the right one holds the price labels, the top one the title and legend, the
// bottom one the two-line time labels.
constexpr int kLeft = 8, kRight = 74, kTop = 30, kBottom = 34, kGap = 8;
constexpr double kLowerShare = 0.28;  // of the plotting height, when a lower panel is drawn
constexpr double kBodyShare = 0.7;    // a candle's body, of its slot (as on the chart panel)
constexpr double kMinBody = 3;        // pixels
// Counts the steps between lines, so a full grid has six lines, both edges included.
constexpr int kGridLines = 5;
constexpr int kTimeLabels = 5;
// Qt's PNG quality maps 0..100 onto zlib's compression 9..0; a palette picture is small
// at any level.
constexpr int kPngQuality = 50;

const QColor kRise{0, 200, 0}, kFall{230, 0, 0}, kGrid{225, 225, 225}, kText{60, 60, 60};
const QColor kBuy{0, 0, 255}, kSell{255, 0, 0}, kMixed{255, 140, 0}, kPattern{20, 40, 160}, kSpan{255, 245, 200};

// Starts inside out, with lo above hi, so the first finite value sets both ends and an untouched
// range can be recognised as empty.
struct Range {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    void add(double v) {
        // Skips NaN and infinite entries, which would otherwise spoil the scale of the whole
        // panel.
        if (!std::isfinite(v)) return;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    bool empty() const { return !(lo <= hi); }
    // Some room above and below, and a flat range opened up.
    void pad() {
        // An empty range becomes 0 to 1, so a panel without values still gets a grid.
        if (empty()) lo = 0, hi = 1;
        // Six percent on each side: 100 to 200 becomes 94 to 206. A flat 50 opens by 0.5, and a
        // flat 0 by the tiny minimum, so that y() does not divide by zero.
        const double room = hi > lo ? (hi - lo) * 0.06 : std::max(std::abs(hi) * 0.01, 1e-9);
        lo -= room;
        hi += room;
    }
};

// One panel's rectangle and value range.
struct Panel {
    QRectF rect;
    Range range;
    // Pixels grow downwards, so lo lands on the bottom edge and hi on the top one. Needs a padded
    // range.
    double y(double v) const { return rect.bottom() - (v - range.lo) / (range.hi - range.lo) * rect.height(); }
};

// A graph the picture draws: its pen, dots or line, and the series it reads.
struct Graph {
    // Points into the static chart tables, so it stays valid without ownership.
    const GraphDef* def;
    bool lower;
    int scatter;
};

// The graph groups of the overlays, looked up by strategy check-box name or menu text.
std::vector<Graph> graphs_of(const std::vector<std::string>& overlays) {
    std::vector<Graph> out;
    for (const std::string& key : overlays) {
        // A strategy overlay takes precedence over a menu entry of the same name; an unknown name
        // is skipped. The order of the names is the drawing order.
        const GraphGroup* group = menu_group(QString::fromStdString(key));
        for (const GraphGroup& g : overlay_graph_table())
            if (key == g.key) group = &g;
        if (!group) continue;
        for (const GraphDef& def : group->graphs) out.push_back({&def, group->lower, group->scatter});
    }
    return out;
}

// A span of 2 has steps of 0.4 and gets 2 decimals; a span of 0.01 has steps of 0.002 and gets 4;
// a span of 50 gets none.
QString price_text(double v, double span) {
    // Enough digits to tell the grid lines apart.
    const int decimals =
        span <= 0 ? 2 : std::clamp(static_cast<int>(std::ceil(-std::log10(span / kGridLines))) + 1, 0, 8);
    return QString::number(v, 'f', decimals);
}

// Keeps references to the request and the image, so both must outlive it. Needs at least one
// close, which draw_report_picture() checks first.
class Painter {
public:
    Painter(const PictureRequest& r, QImage& image) : r_(r), set_(*r.series), p_(&image), image_(image) {
        n_ = set_.g_closes.size();
        // Clamped so that at least the newest candle is drawn; a start beyond the end would make
        // the unsigned differences below wrap.
        first_ = std::min(r.first, n_ - 1);
        // With 60 candles the width is divided by 61, and the empty slot stays at the right edge.
        slots_ = static_cast<double>(n_ - first_) + 1;  // room for the marker on the right
        p_.setRenderHint(QPainter::Antialiasing, true);
        QFont font = p_.font();
        // Pixels instead of points, so the text fits the fixed margins whatever the screen
        // resolution.
        font.setPixelSize(12);
        p_.setFont(font);
    }

    void draw() {
        p_.fillRect(image_.rect(), Qt::white);
        const std::vector<Graph> graphs = graphs_of(r_.overlays);
        const bool lower = std::any_of(graphs.begin(), graphs.end(), [](const Graph& g) { return g.lower; });
        // Layout and fitting must precede the drawing below, because positions depend on both the
        // rectangles and the ranges.
        lay_out(lower);
        fit(graphs);
        // Comes before the grid and the candles, so the tint stays behind them.
        shade_span();
        grid(main_);
        if (lower) grid(lower_, false);
        candles();
        for (const Graph& g : graphs) series(g);
        key_points();
        marker();
        times();
        title(graphs);
    }

private:
    double x(std::size_t i) const {
        // The middle of the candle's slot: with slots 10 pixels wide, the first candle is 5 pixels
        // from the left edge. Both panels share left edge and width, so this serves the lower one
        // too. i must not be below first_.
        return main_.rect.left() + (static_cast<double>(i - first_) + 0.5) * main_.rect.width() / slots_;
    }
    double slot() const { return main_.rect.width() / slots_; }
    // A price series whose length differs from the closes is replaced by the closes, so one index
    // is valid for all four.
    const std::vector<double>& opens() const { return set_.g_opens.size() == n_ ? set_.g_opens : set_.g_closes; }
    const std::vector<double>& highs() const { return set_.g_highs.size() == n_ ? set_.g_highs : set_.g_closes; }
    const std::vector<double>& lows() const { return set_.g_lows.size() == n_ ? set_.g_lows : set_.g_closes; }

    void lay_out(bool lower) {
        const QRectF plot(kLeft, kTop, image_.width() - kLeft - kRight, image_.height() - kTop - kBottom);
        // The lower rectangle stays empty here, which times() uses to tell that there is no lower
        // panel.
        if (!lower) {
            main_.rect = plot;
            return;
        }
        // The gap is taken off before the split: of 308 pixels, 8 are gap, 84 go to the lower
        // panel and 216 to the main one.
        const double low_h = (plot.height() - kGap) * kLowerShare;
        main_.rect = QRectF(plot.left(), plot.top(), plot.width(), plot.height() - kGap - low_h);
        lower_.rect = QRectF(plot.left(), main_.rect.bottom() + kGap, plot.width(), low_h);
    }

    void fit(const std::vector<Graph>& graphs) {
        for (std::size_t i = first_; i < n_; ++i) {
            main_.range.add(lows()[i]);
            main_.range.add(highs()[i]);
        }
        for (const Graph& g : graphs) {
            const std::vector<double>& s = g.def->series(set_);
            // A series of its own length, oldest first, ends with the newest candle.
            for (std::size_t i = first_; i < n_ && i < s.size(); ++i) (g.lower ? lower_ : main_).range.add(s[i]);
        }
        for (const auto& [i, v] : r_.key_points) main_.range.add(v);
        // The marker needs room beyond the newest candle's high or low.
        const double room = (main_.range.hi - main_.range.lo) * 0.08;
        if (r_.signal > 0) main_.range.add(lows()[n_ - 1] - room);
        if (r_.signal < 0 || r_.mixed) main_.range.add(highs()[n_ - 1] + room);
        // Padding comes last, so that it surrounds the overlays, key points and marker room as
        // well.
        main_.range.pad();
        lower_.range.pad();
    }

    // The lower panel's top label would meet the main panel's bottom one.
    void grid(const Panel& panel, bool top_label = true) {
        p_.setPen(QPen(kGrid, 1));
        p_.drawRect(panel.rect);
        const double span = panel.range.hi - panel.range.lo;
        // Without the top label its line is left out too; the frame drawn above already marks that
        // edge.
        for (int k = 0; k <= kGridLines - (top_label ? 0 : 1); ++k) {
            const double v = panel.range.lo + span * k / kGridLines;
            const double y = panel.y(v);
            p_.setPen(QPen(kGrid, 1));
            p_.drawLine(QPointF(panel.rect.left(), y), QPointF(panel.rect.right(), y));
            p_.setPen(kText);
            p_.drawText(QRectF(panel.rect.right() + 4, y - 8, kRight - 6, 16), Qt::AlignLeft | Qt::AlignVCenter,
                        price_text(v, span));
        }
    }

    // True when no visible candle has a body or a wick, as happens when the closes stand in for
    // the other prices. candles() then draws a line instead of a row of flat dashes.
    bool closes_only() const {
        for (std::size_t i = first_; i < n_; ++i)
            if (opens()[i] != set_.g_closes[i] || highs()[i] != lows()[i]) return false;
        return true;
    }

    void candles() {
        if (closes_only()) {
            QPolygonF line;
            for (std::size_t i = first_; i < n_; ++i) line << QPointF(x(i), main_.y(set_.g_closes[i]));
            p_.setPen(QPen(Qt::black, 1.5));
            p_.drawPolyline(line);
            return;
        }
        // With slots 10 pixels wide the body is 7; narrow slots still get 2 pixels.
        const double body = std::max(2.0, std::round(slot() * kBodyShare));
        // Smoothing would blur the upright wicks over two pixel columns. It is switched on again
        // after the loop for the slanted lines that follow.
        p_.setRenderHint(QPainter::Antialiasing, false);
        p_.setPen(QPen(Qt::black, 1));
        for (std::size_t i = first_; i < n_; ++i) {
            const double o = opens()[i], c = set_.g_closes[i];
            const double at = std::round(x(i));
            // The wick goes first and the body covers its middle part.
            p_.drawLine(QPointF(at, main_.y(highs()[i])), QPointF(at, main_.y(lows()[i])));
            // A body stays visible however small the candle's move.
            const double top = main_.y(std::max(o, c)), bottom = main_.y(std::min(o, c));
            // The minimum height is centred on the true body: edges at 100 and 101 give a 3-pixel
            // body starting at 99. A candle that closes at its open counts as rising.
            const double height = std::max(kMinBody, bottom - top);
            p_.fillRect(QRectF(at - std::floor(body / 2), (top + bottom - height) / 2, body, height),
                        c >= o ? kRise : kFall);
        }
        p_.setRenderHint(QPainter::Antialiasing, true);
    }

    void series(const Graph& g) {
        const std::vector<double>& s = g.def->series(set_);
        const Panel& panel = g.lower ? lower_ : main_;
        p_.setPen(QPen(g.def->color, g.scatter > 0 ? 1 : 1.5));
        // Collects neighbouring finite points. A gap in the series ends the run, so the line does
        // not bridge it, and a run of a single point draws nothing.
        QPolygonF run;
        const auto flush = [&] {
            if (run.size() > 1) p_.drawPolyline(run);
            run.clear();
        };
        for (std::size_t i = first_; i < n_ && i < s.size(); ++i) {
            if (!std::isfinite(s[i])) {
                flush();
                continue;
            }
            const QPointF at(x(i), panel.y(s[i]));
            if (g.scatter > 0)
                p_.drawEllipse(at, g.scatter / 2.0, g.scatter / 2.0);
            else
                run << at;
        }
        // The last run has no gap after it and must be drawn here.
        flush();
    }

    void shade_span() {
        // A last index not above the first means no span, and one that starts before the visible
        // candles is left out entirely.
        if (r_.span_last <= r_.span_first || r_.span_first < first_) return;
        // Half a slot on each side makes the tint cover whole candles instead of ending at their
        // middles.
        const double half = slot() / 2;
        p_.fillRect(QRectF(QPointF(x(r_.span_first) - half, main_.rect.top()),
                           QPointF(x(std::min(r_.span_last, n_ - 1)) + half, main_.rect.bottom())),
                    kSpan);
    }

    void key_points() {
        if (r_.key_points.empty()) return;
        QPolygonF line;
        for (const auto& [i, v] : r_.key_points)
            if (i >= first_ && i < n_) line << QPointF(x(i), main_.y(v));
        p_.setPen(QPen(kPattern, 2.5));
        p_.drawPolyline(line);
        p_.setBrush(kPattern);
        for (const QPointF& at : line) p_.drawEllipse(at, 4, 4);
        p_.setBrush(Qt::NoBrush);
    }

    void marker() {
        if (r_.signal == 0 && !r_.mixed) return;
        const std::size_t i = n_ - 1;
        // Follows the candle width within limits: a slot of 10 pixels gives 16, very narrow or
        // wide slots give 10 or 22.
        const double size = std::clamp(slot() * 1.6, 10.0, 22.0);
        const double gap = 6;
        QPolygonF shape;
        QColor colour;
        // Tested before the sign of the signal, so a mixed result shows the diamond whatever the
        // signal is.
        if (r_.mixed) {
            const QPointF c(x(i), main_.y(highs()[i]) - gap - size / 2);
            shape << c + QPointF(0, -size / 2) << c + QPointF(size / 2, 0) << c + QPointF(0, size / 2)
                  << c + QPointF(-size / 2, 0);
            colour = kMixed;
        } else if (r_.signal > 0) {
            // Adding pixels moves down: the tip lies 6 pixels below the low and the base further
            // down, so the triangle points up at the candle. The sell case mirrors this above the
            // high.
            const double top = main_.y(lows()[i]) + gap;
            shape << QPointF(x(i), top) << QPointF(x(i) + size / 2, top + size) << QPointF(x(i) - size / 2, top + size);
            colour = kBuy;
        } else {
            const double bottom = main_.y(highs()[i]) - gap;
            shape << QPointF(x(i), bottom) << QPointF(x(i) + size / 2, bottom - size)
                  << QPointF(x(i) - size / 2, bottom - size);
            colour = kSell;
        }
        p_.setPen(QPen(Qt::black, 1));
        p_.setBrush(colour);
        p_.drawPolygon(shape);
        p_.setBrush(Qt::NoBrush);
    }

    void times() {
        // Without a newest key or an interval the times cannot be worked out, so the labels are
        // left out.
        if (r_.newest_key == 0 || r_.interval_minutes <= 0) return;
        const QRectF& bottom_panel = lower_.rect.isEmpty() ? main_.rect : lower_.rect;
        p_.setPen(kText);
        const std::size_t count = n_ - first_;
        for (int k = 0; k < kTimeLabels; ++k) {
            // Spreads the labels from the first to the newest candle: 61 candles give offsets 0,
            // 15, 30, 45 and 60. With fewer than five candles some labels fall on the same one.
            const std::size_t i = first_ + (count - 1) * static_cast<std::size_t>(k) / (kTimeLabels - 1);
            // Counts back from the newest key in seconds: 12 candles of 5 minutes are 3600. This
            // assumes evenly spaced candles.
            const std::int64_t key = r_.newest_key - static_cast<std::int64_t>(n_ - 1 - i) *
                                                         static_cast<std::int64_t>(r_.interval_minutes) * 60;
            // The keys are wall-clock readings labelled as UTC, as on the chart panel.
            const QString label = QDateTime::fromSecsSinceEpoch(key, Qt::UTC).toString("d/M\nh:mm");
            // Labels at the ends stay inside the picture.
            const double left = std::clamp(x(i) - 40, 0.0, double(image_.width() - 80));
            p_.drawText(QRectF(left, bottom_panel.bottom() + 2, 80, kBottom - 2), Qt::AlignHCenter | Qt::AlignTop,
                        label);
        }
    }

    void title(const std::vector<Graph>& graphs) {
        QFont bold = p_.font();
        bold.setBold(true);
        bold.setPixelSize(15);
        // Keeps the normal font for the legend. The title's width is measured before restore(),
        // while the bold font is still set.
        p_.save();
        p_.setFont(bold);
        p_.setPen(Qt::black);
        const QString text = QString::fromStdString(r_.title);
        p_.drawText(QPointF(kLeft, 20), text);
        const double after = kLeft + p_.fontMetrics().horizontalAdvance(text) + 16;
        p_.restore();
        // A short legend of the overlays beside the title.
        double at = after;
        for (const Graph& g : graphs) {
            const QString name = QString::fromLatin1(g.def->name);
            // The 26 extra pixels are a 14-pixel stroke, a gap of 4 and 8 before the next entry.
            const double w = p_.fontMetrics().horizontalAdvance(name) + 26;
            // Stops at the first name that does not fit, so the legend may list fewer graphs than
            // are drawn.
            if (at + w > image_.width() - 4) break;
            p_.setPen(QPen(g.def->color, 2));
            p_.drawLine(QPointF(at, 15), QPointF(at + 14, 15));
            p_.setPen(kText);
            p_.drawText(QPointF(at + 18, 19), name);
            at += w;
        }
    }

    const PictureRequest& r_;
    const ChartSeriesSet& set_;
    QPainter p_;
    QImage& image_;
    std::size_t n_ = 0, first_ = 0;
    double slots_ = 1;
    Panel main_, lower_;
};

}  // namespace

QImage draw_report_picture(const PictureRequest& request) {
    // Checked before Painter is made, which subtracts 1 from the number of closes.
    if (!request.series || request.series->g_closes.empty()) throw std::runtime_error("no candles to draw");
    QImage image(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
    // QImage reports a failed allocation by being null, not by throwing.
    if (image.isNull()) throw std::runtime_error("no memory for the picture");
    Painter painter(request, image);
    painter.draw();
    return image;
}

std::string png_of(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A chart has few colours: as a palette picture its PNG takes a quarter of the time
    // (no per-row filter search) and a third of the bytes, and looks the same.
    const QImage palette = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
    // save() reports failure by its return value; throwing keeps a partial file from being passed
    // on as a picture.
    if (!palette.save(&buffer, "PNG", kPngQuality)) throw std::runtime_error("the picture could not be encoded as PNG");
    return bytes.toStdString();
}

// Exceptions from drawing and encoding pass through to the caller, so a returned string is a
// complete PNG.
std::string render_report_picture(const PictureRequest& request) {
    return png_of(draw_report_picture(request));
}

// Must run before pictures are wanted from this renderer. It may then be called from another
// thread, since Qt allows painting on a QImage outside the GUI thread.
void install_report_picture_maker() {
    set_picture_maker(render_report_picture);
}
