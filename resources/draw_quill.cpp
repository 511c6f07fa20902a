// Draws the launcher's "quill" picture: a cream quill feather with a mustard nib over
// a deep round badge, 184 × 184 pixels (92 × 92 points at scale 2), or as a square icon
// of another size, or as a scalable SVG of the very same shapes.
//   draw_quill OUTPUT.png [SIZE]
//   draw_quill OUTPUT.svg
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The square every shape is drawn in, whatever the output's size.
constexpr double side = 184;

QColor hex(unsigned rgb, double alpha = 1.0) {
  QColor color = QColor::fromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

// The feather upright, nib at the bottom, around the origin.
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

// One shape of the picture, in the 184-unit square: filled, stroked, or both.
struct Shape {
  QPainterPath path;
  QColor fill = Qt::transparent;
  QColor stroke = Qt::transparent;
  double strokeWidth = 0;
  bool roundCap = false;  // the ends of an open stroke
};

QPainterPath ellipse(const QRectF& box) {
  QPainterPath path;
  path.addEllipse(box);
  return path;
}

// The picture, back to front.
std::vector<Shape> picture() {
  std::vector<Shape> shapes;
  // Badge: deep disc with a thin mustard ring.
  shapes.push_back({ellipse({5, 5, 174, 174}), hex(0x0D2D36), hex(0xF2B233), 5});
  // An ink drop where the nib will write.
  shapes.push_back({ellipse({37, 142, 12, 12}), hex(0xD94B3D)});
  // The feather, leaning to the right over the badge.
  const QTransform lean = QTransform().translate(96, 86).rotate(38);
  const QPainterPath feather = vane().subtracted(notches());
  shapes.push_back({lean.map(feather), hex(0xFBE3BA)});
  // Soft shade on the right half of the vane.
  QPainterPath right;
  right.addRect(QRectF(0, -90, 60, 130));
  shapes.push_back({lean.map(feather.intersected(right)), hex(0xE9C48E, 0.55)});
  // Shaft from the tip down into the nib.
  QPainterPath shaft(QPointF(-3, -70));
  shaft.lineTo(0, 40);
  shapes.push_back({lean.map(shaft), Qt::transparent, hex(0x3A2A22), 3.2, true});
  shapes.push_back({lean.map(nib()), hex(0xF2B233)});
  return shapes;
}

bool writePng(const char* out, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / side, size / side);
  for (const Shape& shape : picture()) {
    painter.setPen(shape.strokeWidth > 0 ? QPen(shape.stroke, shape.strokeWidth, Qt::SolidLine,
                                                shape.roundCap ? Qt::RoundCap : Qt::SquareCap)
                                         : QPen(Qt::NoPen));
    painter.setBrush(shape.fill.alpha() > 0 ? QBrush(shape.fill) : QBrush(Qt::NoBrush));
    painter.drawPath(shape.path);
  }
  painter.end();
  return image.save(QString::fromLocal8Bit(out), "PNG");
}

// A number as SVG takes it: to a thousandth, without trailing zeros.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out == "-0" ? "0" : out;
}

std::string point(const QPainterPath::Element& element) { return number(element.x) + " " + number(element.y); }

// The path's outline as SVG path data; a subpath that ends where it began is closed.
std::string pathData(const QPainterPath& path) {
  std::string data;
  QPointF start;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element element = path.elementAt(i);
    if (element.isMoveTo()) {
      data += (data.empty() ? "M" : " M") + point(element);
      start = element;
    } else if (element.isLineTo()) {
      data += " L" + point(element);
    } else if (element.isCurveTo()) {
      data += " C" + point(element) + " " + point(path.elementAt(i + 1)) + " " + point(path.elementAt(i + 2));
      i += 2;
    }
    const bool ends = i + 1 == path.elementCount() || path.elementAt(i + 1).isMoveTo();
    if (ends && QPointF(path.elementAt(i)) == start) data += " Z";
  }
  return data;
}

std::string colour(const QColor& color) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", color.red(), color.green(), color.blue());
  return text;
}

std::string svgElement(const Shape& shape) {
  std::string out = "  <path d=\"" + pathData(shape.path) + "\"";
  if (shape.fill.alpha() > 0) {
    out += " fill=\"" + colour(shape.fill) + "\"";
    if (shape.fill.alpha() < 255) out += " fill-opacity=\"" + number(shape.fill.alphaF()) + "\"";
    out += shape.path.fillRule() == Qt::OddEvenFill ? " fill-rule=\"evenodd\"" : "";
  } else {
    out += " fill=\"none\"";
  }
  if (shape.strokeWidth > 0) {
    out += " stroke=\"" + colour(shape.stroke) + "\" stroke-width=\"" + number(shape.strokeWidth) + "\"";
    out += shape.roundCap ? " stroke-linecap=\"round\"" : " stroke-linecap=\"square\"";
  }
  return out + "/>\n";
}

bool writeSvg(const char* out) {
  const std::string size = number(side);
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    size + "\" height=\"" + size + "\" viewBox=\"0 0 " + size + " " + size + "\">\n";
  for (const Shape& shape : picture()) svg += svgElement(shape);
  svg += "</svg>\n";
  QFile file(QString::fromLocal8Bit(out));
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
         file.write(svg.data(), static_cast<qint64>(svg.size())) == static_cast<qint64>(svg.size()) && file.flush();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string out = argc >= 2 ? argv[1] : "";
  if (argc == 2 && out.ends_with(".svg")) return writeSvg(argv[1]) ? 0 : 1;
  const int size = argc == 3 ? std::atoi(argv[2]) : 184;
  if ((argc != 2 && argc != 3) || size < 16 || size > 4096) {
    std::fprintf(stderr, "usage: draw_quill OUTPUT.png [SIZE] | draw_quill OUTPUT.svg\n");
    return 2;
  }
  return writePng(argv[1], size) ? 0 : 1;
}
