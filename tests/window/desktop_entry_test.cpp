// The launcher as `cmake --install` lays it out for a desktop: the bundle, a menu entry
// that desktop-file-validate accepts and that starts the bundle, and the icon set.
#include <gmock/gmock.h>

#include <QImage>

#include <algorithm>
#include <cstdlib>

#include "platform/file_io.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Single quotes keep the shell from touching spaces and $; the path itself must not contain a
// single quote.
std::string shellWord(const fs::path& path) { return "'" + path.string() + "'"; }

TEST(DesktopEntry, TheInstallGivesAMenuEntryThatStartsTheBundleAndItsIcons) {
  testing::TempDir prefix;
  const auto install =
      testing::runCommand("cmake --install " + shellWord(QUILL_BUILD_DIR) + " --prefix " + shellWord(prefix.path()));
  ASSERT_EQ(install.status, 0) << install.output;

  const fs::path entry = prefix / "share/applications/quillmoor-launcher.desktop";
  const auto validated = testing::runCommand("desktop-file-validate " + shellWord(entry));
  EXPECT_EQ(validated.status, 0) << validated.output;
  EXPECT_EQ(validated.output, "");
  const std::string text = readFile(entry);
  const fs::path executable = prefix / "QuillmoorLauncher.app/Contents/MacOS/quillmoor-launcher";
  EXPECT_THAT(text, HasSubstr("\nExec=\"" + executable.string() + "\"\n"));
  EXPECT_THAT(text, HasSubstr("\nCategories=Game;\n"));
  EXPECT_THAT(text, HasSubstr("\nIcon=quillmoor-launcher\n"));
  // What a menu's search finds it by, in both languages.
  EXPECT_THAT(text, HasSubstr("\nKeywords=game;launcher;update;play;Quillmoor;\n"));
  EXPECT_THAT(text, HasSubstr("\nKeywords[ru]=игра;лаунчер;обновление;играть;Квиллмур;Quillmoor;\n"));
  const auto version = testing::runCommand(shellWord(executable) + " --version");
  EXPECT_THAT(version.output, ::testing::StartsWith("quillmoor-launcher "));

  // Every size the hicolor theme has a folder of applications' icons for.
  for (const int size : {16, 22, 24, 32, 36, 48, 64, 72, 96, 128, 192, 256, 512}) {
    const std::string square = std::to_string(size) + "x" + std::to_string(size);
    const QImage icon(
        QString::fromStdString((prefix / "share/icons/hicolor" / square / "apps/quillmoor-launcher.png").string()));
    ASSERT_FALSE(icon.isNull()) << square;
    EXPECT_EQ(icon.size(), QSize(size, size));
    // The badge fills the middle; the corners stay clear.
    EXPECT_EQ(qAlpha(icon.pixel(size / 2, size / 2)), 255);
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
  }

  // The scalable icon is the same picture: drawn by another renderer, it matches the
  // drawn icon of that size but for the antialiasing of edges (compared premultiplied, so
  // that the colour of a pixel all but transparent does not count).
  const fs::path scalable = prefix / "share/icons/hicolor/scalable/apps/quillmoor-launcher.svg";
  ASSERT_THAT(readFile(scalable), ::testing::StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg "));
  const fs::path rendered = prefix / "scalable-128.png";
  const auto converted =
      testing::runCommand("rsvg-convert -w 128 -h 128 -o " + shellWord(rendered) + " " + shellWord(scalable));
  ASSERT_EQ(converted.status, 0) << converted.output;
  const QImage fromSvg =
      QImage(QString::fromStdString(rendered.string())).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage drawn =
      QImage(QString::fromStdString((prefix / "share/icons/hicolor/128x128/apps/quillmoor-launcher.png").string()))
          .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  ASSERT_EQ(fromSvg.size(), drawn.size());
  std::int64_t difference = 0;
  int far = 0;  // pixels that differ by more than an edge's shading
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < drawn.width(); ++x) {
      const QRgb a = fromSvg.pixel(x, y), b = drawn.pixel(x, y);
      const int most = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                 std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
      difference += most;
      far += most > 64 ? 1 : 0;
    }
  }
  EXPECT_LT(static_cast<double>(difference) / (128 * 128), 1.5);
  EXPECT_LT(far, 10);
}

TEST(DesktopEntry, AnExecPathWithSpacesAndShellCharactersIsQuoted) {
  testing::TempDir folder;
  const fs::path entry = folder / "quillmoor-launcher.desktop";
  const std::string program = "/opt/My Games/$HOME/50%/quillmoor-launcher";
  const auto made = testing::runCommand("cmake -DEXEC=" + shellWord(program) + " -DOUTPUT=" + shellWord(entry) +
                                        " -P " + shellWord(QUILL_DESKTOP_ENTRY_SCRIPT));
  ASSERT_EQ(made.status, 0) << made.output;
  EXPECT_THAT(readFile(entry), HasSubstr("\nExec=\"/opt/My Games/\\\\$HOME/50%%/quillmoor-launcher\"\n"));
  const auto validated = testing::runCommand("desktop-file-validate " + shellWord(entry));
  EXPECT_EQ(validated.status, 0) << validated.output;
}

}  // namespace
}  // namespace quill
