#include <cstdio>
#include <cstdlib>

#include "app/arguments.h"
#include "app/headless.h"
#include "window/application.h"
#include "window/launcher_app.h"
#include "window/render.h"

int main() {
  // Every line must reach a pipe or file as soon as it is complete.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

  if (quill::hasFlag("--headless")) return quill::Headless::run();
  if (const auto out = quill::arg("--render-ui")) {
    // No display needed: the picture is drawn off-screen.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const auto application = quill::makeApplication();
    return quill::Render::run(*out, quill::arg("--state").value_or("ready"));
  }
  return quill::LauncherApp::run();
}
