#include "window/application.h"

#include <QIcon>

#include "app/config.h"

namespace quill {

std::unique_ptr<QApplication> makeApplication() {
  // QApplication keeps references to these for its whole life.
  static int argc = 1;
  static char name[] = "quillmoor-launcher";
  static char* argv[] = {name, nullptr};
  auto application = std::make_unique<QApplication>(argc, argv);
  // The same picture as the menu's icon, and the entry's name, so that desktops group
  // the window with its menu entry.
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/quill.png")));
  QGuiApplication::setDesktopFileName(QString::fromUtf8(Config::desktopId.data(), Config::desktopId.size()));
  return application;
}

}  // namespace quill
