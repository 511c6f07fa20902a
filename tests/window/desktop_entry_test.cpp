// The launcher as `cmake --install` lays it out for a desktop: the bundle, a menu entry
// that desktop-file-validate accepts and that starts the bundle, and the icon set.
#include <gmock/gmock.h>

#include <QImage>

#include "platform/file_io.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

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
  const auto version = testing::runCommand(shellWord(executable) + " --version");
  EXPECT_THAT(version.output, ::testing::StartsWith("quillmoor-launcher "));

  for (const int size : {64, 128, 256, 512}) {
    const std::string square = std::to_string(size) + "x" + std::to_string(size);
    const QImage icon(
        QString::fromStdString((prefix / "share/icons/hicolor" / square / "apps/quillmoor-launcher.png").string()));
    ASSERT_FALSE(icon.isNull()) << square;
    EXPECT_EQ(icon.size(), QSize(size, size));
    // The badge fills the middle; the corners stay clear.
    EXPECT_EQ(qAlpha(icon.pixel(size / 2, size / 2)), 255);
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
  }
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
