/*
 * Paints the progress bar as two capsules, the full track and the fill over it from the left.
 * setValue() stores the fraction as given and schedules a repaint; painting limits it through
 * fillWidth().
 */
#include "window/bar.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "window/palette.h"

namespace quill {
namespace {

constexpr int barHeight = 14;

void capsule(QPainter& painter, const QRectF& area, const QColor& color) {
  QPainterPath path;
  path.addRoundedRect(area, area.height() / 2, area.height() / 2);
  painter.fillPath(path, color);
}

}  // namespace

Bar::Bar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(barHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Bar::setValue(double value) {
  value_ = value;
  update();
}

double Bar::fillWidth(double width, double fraction) {
  // Comparisons with NaN are false, so std::clamp would pass it through.
  const double clamped = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
  return std::max(width * clamped, static_cast<double>(barHeight));
}

void Bar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  capsule(painter, QRectF(rect()), Palette::deep);
  capsule(painter, QRectF(0, 0, fillWidth(width(), value_), barHeight), Palette::mustard);
}

}  // namespace quill
