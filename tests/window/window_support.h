#pragma once

#include <QCoreApplication>
#include <QImage>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>

namespace quill::testing {

// Runs the main thread's queue until the condition holds or the time is up.
inline bool processEventsUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Whether two colours match within a small tolerance per channel (anti-aliasing and
// blending round differently).
inline bool near(const QColor& a, const QColor& b, int tolerance = 3) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// `over` at an opacity painted on `under`, as the screen shows it.
inline QColor blend(const QColor& over, double opacity, const QColor& under) {
  const auto mix = [&](int a, int b) { return static_cast<int>(std::lround(a * opacity + b * (1 - opacity))); };
  return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()), mix(over.blue(), under.blue()));
}

// The colour at a point of a window picture drawn at scale 2.
inline QColor at(const QImage& picture, double x, double y) {
  return picture.pixelColor(static_cast<int>(x * 2), static_cast<int>(y * 2));
}

// The first row, in points, between two rows at which column x shows the colour.
inline std::optional<double> firstRowWith(const QImage& picture, double x, double fromY, double toY,
                                          const QColor& color) {
  for (int y = static_cast<int>(fromY * 2); y < static_cast<int>(toY * 2); ++y) {
    if (near(picture.pixelColor(static_cast<int>(x * 2), y), color)) return y / 2.0;
  }
  return std::nullopt;
}

// How many device pixels of a row show the colour without a break, from the first one
// at or after x.
inline int runLength(const QImage& picture, int fromX, int y, const QColor& color) {
  while (fromX < picture.width() && !near(picture.pixelColor(fromX, y), color, 8)) ++fromX;
  int length = 0;
  while (fromX + length < picture.width() && near(picture.pixelColor(fromX + length, y), color, 8)) ++length;
  return length;
}

}  // namespace quill::testing
