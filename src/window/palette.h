#pragma once

#include <QColor>

#include <cstdint>

namespace quill::Palette {

// An opaque sRGB colour from 0xRRGGBB.
inline QColor fromHex(std::uint32_t rgb) { return QColor::fromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// The same colour at an opacity from 0 to 1.
inline QColor withOpacity(QColor color, double opacity) {
  color.setAlphaF(static_cast<float>(opacity));
  return color;
}

inline const QColor teal = fromHex(0x035255);     // upper area
inline const QColor deep = fromHex(0x0D2D36);     // bottom bar, progress track
inline const QColor mustard = fromHex(0xF2B233);  // PLAY, progress fill, offline dot
inline const QColor coral = fromHex(0xD94B3D);    // Retry, failed dot
inline const QColor cream = fromHex(0xFBE3BA);    // text, disabled tints, Game site
inline const QColor brown = fromHex(0x3A2A22);    // PLAY caption

}  // namespace quill::Palette
