#pragma once
// The report's picture: a pair's candles with the chart panel's overlays, the signal's
// marker or a pattern's key points, drawn with QPainter on a QImage. Safe on any thread
// (no widget is involved), so the scan and the pattern sweep draw it on their own.

#include <QImage>
#include <string>

#include "core/chart_picture.h"

inline constexpr int kPictureWidth = 800;
inline constexpr int kPictureHeight = 480;

// The PNG bytes of the picture; throws std::runtime_error when it cannot be made.
std::string render_report_picture(const PictureRequest& request);
// Its two steps: the drawing, and the PNG encoding.
QImage draw_report_picture(const PictureRequest& request);
std::string png_of(const QImage& image);

// Makes render_report_picture the program's picture maker.
void install_report_picture_maker();
