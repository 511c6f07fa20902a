#include "window/launcher_app.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "texts/texts.h"
#include "window/application.h"
#include "window/fonts.h"
#include "window/launcher_view.h"
#include "window/model.h"

namespace quill::LauncherApp {
namespace {

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

std::int32_t run(Language language) {
  // Without any display Qt would abort; say what to do instead.
  if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") && !isSet("QT_QPA_PLATFORM")) {
    std::fprintf(stderr, "error: no display to open the window on (set DISPLAY, or use --headless)\n");
    return 2;
  }
  const auto application = makeApplication();
  registerFonts();

  // The model outlives the view that draws it; closing the window quits, and the
  // model then stops and awaits a run still working.
  Model model{Texts(language)};
  LauncherView view(model);
  view.setWindowTitle(QString::fromStdString(model.texts().title()));
  view.show();
  QTimer::singleShot(0, &model, [&model] { model.start(); });
  return QApplication::exec();
}

}  // namespace quill::LauncherApp
