/*
 * Draws the window to a PNG file from a model filled by hand. No run is started, so fillPreset()
 * sets the fields that events would set, and it does so before the view is built on the model. The
 * view is then rendered into an image at twice its size, encoded in memory and written out in one
 * step, so a failed encoding leaves the output path untouched.
 */
#include "window/render.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <cstdio>

#include "platform/file_io.h"
#include "texts/texts.h"
#include "window/fonts.h"
#include "window/launcher_view.h"
#include "window/model.h"

namespace quill::Render {
namespace {

void fillPreset(Model& model, const std::string& state) {
  const Texts& texts = model.texts();
  const std::string installed = texts.version("0.3.0", 11);
  if (state == "checking") {
    model.setPhase(Phase::checking);
    model.setStatus(texts.checking());
    model.setVersionLine(installed);
  } else if (state == "downloading") {
    model.setPhase(Phase::downloading);
    model.setStatus(texts.downloadingUpdate("0.3.0", 12));
    // The bar and the text are set separately and have to agree: 0.42 of 124'780'000 bytes is
    // 52'407'600.
    model.setProgress(0.42);
    model.setDetail(texts.progress(52'407'600, 124'780'000));
    model.setVersionLine(installed);
  } else if (state == "error") {
    model.setPhase(Phase::failed);
    model.setStatus(texts.noServer());
    model.setVersionLine("");
    model.setDetail(texts.t("Не удалось подключиться к серверу.", "Could not connect to the server."));
  } else if (state == "offline") {
    model.setPhase(Phase::offline);
    model.setStatus(texts.offline());
    model.setVersionLine(installed);
  } else if (state == "pinned") {
    // A player who stays on an earlier build of a channel.
    model.setPhase(Phase::ready);
    model.setStatus(texts.ready());
    model.setVersionLine(texts.versionOn("0.3.0", 11, "beta", true));
  } else {
    // The version line is left as run() set it, with build 12.
    model.setPhase(Phase::ready);
    model.setStatus(texts.ready());
  }
  // The model has no updater here, so canPlay() would be false without this override. It reads the
  // phase, so it comes after the preset is set.
  model.previewPlayable = model.phase() == Phase::ready || model.phase() == Phase::offline;
}

void printLine(const std::string& line) { std::printf("%s\n", line.c_str()); }

}  // namespace

std::int32_t run(const std::string& out, const std::string& state, Language language) {
  registerFonts();
  Model model{Texts(language)};
  model.setVersionLine(model.texts().version("0.3.0", 12));
  fillPreset(model, state);

  LauncherView view(model);
  // Laid out as on screen, but never shown on one.
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.show();
  constexpr int scale = 2;
  QImage image(LauncherView::contentWidth * scale, LauncherView::contentHeight * scale,
               QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) {
    printLine("render failed");
    return 1;
  }
  // The painter now works in points: the 640 × 380 view fills all 1280 × 760 pixels instead of the
  // top left quarter.
  image.setDevicePixelRatio(scale);
  // A new QImage holds uninitialised pixels.
  image.fill(Qt::transparent);
  view.render(&image);

  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!QImageWriter(&buffer, "png").write(image) || png.isEmpty()) return 1;
  try {
    writeFileAtomically(out, std::string_view(png.constData(), static_cast<std::size_t>(png.size())));
  } catch (const std::exception& error) {
    printLine(std::string("write failed: ") + error.what());
    return 1;
  }
  printLine("rendered " + state + " -> " + out + " (" + std::to_string(image.width()) + "x" +
            std::to_string(image.height()) + ")");
  return 0;
}

}  // namespace quill::Render
