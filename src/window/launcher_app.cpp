#include "window/launcher_app.h"

#include <QApplication>
#include <QTimer>

#include "texts/texts.h"
#include "window/fonts.h"
#include "window/launcher_view.h"
#include "window/model.h"

namespace quill::LauncherApp {

std::int32_t run() {
  // Our options are not Qt's: the toolkit sees the program name only.
  int argc = 1;
  char name[] = "quillmoor-launcher";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  registerFonts();

  // The model outlives the view that draws it; closing the window quits, and the
  // model then stops and awaits a run still working.
  Model model;
  LauncherView view(model);
  view.setWindowTitle(QString::fromStdString(L.title()));
  view.show();
  QTimer::singleShot(0, &model, [&model] { model.start(); });
  return application.exec();
}

}  // namespace quill::LauncherApp
