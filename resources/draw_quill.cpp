// Draws the launcher's "quill" picture: a cream quill feather with a mustard nib over
// a deep round badge, 184 × 184 pixels (92 × 92 points at scale 2), or as a square icon
// of another size.
//   draw_quill OUTPUT.png [SIZE]
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <cstdlib>

namespace {

QColor hex(unsigned rgb, double alpha = 1.0) {
  QColor color = QColor::fromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

// The feather upright, nib at the bottom, in a 184-unit square around the origin.
QPainterPath vane() {
  QPainterPath path(QPointF(0, 34));
  path.cubicTo(-30, 12, -34, -38, -4, -78);  // left edge up to the tip
  path.cubicTo(26, -44, 28, 6, 3, 34);       // right edge back down
  path.closeSubpath();
  return path;
}

// Notches cut into the vane's edges, as a real feather splits.
QPainterPath notches() {
  QPainterPath path;
  const auto cut = [&](QPointF edge, QPointF inner, QPointF back) {
    path.moveTo(edge);
    path.lineTo(inner);
    path.lineTo(back);
    path.closeSubpath();
  };
  cut({-26, -4}, {-8, -10}, {-28, -14});
  cut({-24, -40}, {-8, -38}, {-20, -50});
  cut({21, -14}, {6, -20}, {22, -24});
  cut({15, 10}, {4, 2}, {20, 2});
  return path;
}

QPainterPath nib() {
  QPainterPath path(QPointF(-5, 36));
  path.lineTo(5, 36);
  path.lineTo(1.2, 70);
  path.lineTo(-1.2, 70);
  path.closeSubpath();
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  const int size = argc == 3 ? std::atoi(argv[2]) : 184;
  if ((argc != 2 && argc != 3) || size < 16 || size > 4096) {
    std::fprintf(stderr, "usage: draw_quill OUTPUT.png [SIZE]\n");
    return 2;
  }
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // Drawn in the 184-unit square whatever the size, so every size is the same picture.
  painter.scale(size / 184.0, size / 184.0);

  // Badge: deep disc with a thin mustard ring.
  painter.setPen(QPen(hex(0xF2B233), 5));
  painter.setBrush(hex(0x0D2D36));
  painter.drawEllipse(QRectF(5, 5, 174, 174));

  // An ink drop where the nib will write.
  painter.setPen(Qt::NoPen);
  painter.setBrush(hex(0xD94B3D));
  painter.drawEllipse(QRectF(37, 142, 12, 12));

  painter.translate(96, 86);
  painter.rotate(38);
  painter.setBrush(hex(0xFBE3BA));
  painter.drawPath(vane().subtracted(notches()));
  // Soft shade on the right half of the vane.
  painter.save();
  painter.setClipRect(QRectF(0, -90, 60, 130));
  painter.setBrush(hex(0xE9C48E, 0.55));
  painter.drawPath(vane().subtracted(notches()));
  painter.restore();
  // Shaft from the tip down into the nib.
  painter.setPen(QPen(hex(0x3A2A22), 3.2, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(-3, -70), QPointF(0, 40));
  painter.setPen(Qt::NoPen);
  painter.setBrush(hex(0xF2B233));
  painter.drawPath(nib());
  painter.end();

  return image.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
