/*
 * Loads the title font and builds the fonts for the window's texts. registerFonts() keeps the
 * family name Qt reports and titleFont() reads it, so registration must come before the first
 * title is made.
 */
#include "window/fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace quill {
namespace {

// The family under which the display font was registered; empty when it was not.
QString& displayFamily() {
  static QString family;
  return family;
}

}  // namespace

void registerFonts() {
  for (const char* name : {"Nunito-Black"}) {
    // On failure the id is -1, which yields no families, so displayFamily() stays empty.
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/%1.ttf").arg(QString::fromLatin1(name)));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (!families.isEmpty()) displayFamily() = families.front();
  }
}

QFont titleFont(double size) {
  QFont font = displayFamily().isEmpty() ? QGuiApplication::font() : QFont(displayFamily());
  font.setWeight(QFont::Black);
  font.setPixelSize(static_cast<int>(size));
  return font;
}

QFont systemFont(double size, QFont::Weight weight) {
  QFont font = QGuiApplication::font();
  font.setWeight(weight);
  font.setPixelSize(static_cast<int>(size));
  return font;
}

}  // namespace quill
