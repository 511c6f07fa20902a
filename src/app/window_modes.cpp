/*
 * Starts the window application, or draws its picture to a file without a display.
 */
#include "app/window_modes.h"

#include "platform/environment.h"
#include "window/application.h"
#include "window/launcher_app.h"
#include "window/render.h"

namespace quill {

std::int32_t runWindow(Language language) { return LauncherApp::run(language); }

std::int32_t renderWindow(const std::string& out, const std::string& state, Language language) {
  // No display needed: the picture is drawn off-screen.
  setEnvironmentVariable("QT_QPA_PLATFORM", "offscreen");
  // Qt reads the platform variable when the application is made, so it is set before this; the
  // object must live until the drawing is done.
  const auto application = makeApplication();
  return Render::run(out, state, language);
}

}  // namespace quill
