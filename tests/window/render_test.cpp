// The real launcher drawing its presets into PNG files; the pictures are checked pixel by pixel.
#include <gmock/gmock.h>

#include <QImage>

#include "support/process.h"
#include "support/temp_dir.h"
#include "window/palette.h"
#include "window/window_support.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using testing::at;
using ::testing::HasSubstr;
using testing::near;

// The bottom bar spans y 294 to 380 points; PLAY's right edge sits 32 from the window's.
constexpr double barTop = 294;
constexpr double barMiddle = barTop + 43;

class Render : public ::testing::Test {
 protected:
  testing::ProcessRun render(const std::string& state, const std::string& language, const fs::path& out) {
    return testing::runCommand("'" QUILL_LAUNCHER_EXE "' --render-ui '" + out.string() + "'" +
                                   (state.empty() ? std::string() : " --state '" + state + "'") + " --lang " + language,
                               false);
  }
  QImage rendered(const std::string& state, const std::string& language = "en") {
    const fs::path out = work / (state + "-" + language + ".png");
    const auto run = render(state, language, out);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "rendered " + state + " -> " + out.string() + " (1280x760)\n");
    return QImage(QString::fromStdString(out.string()));
  }

  testing::TempDir work;
};

TEST_F(Render, EveryPresetInBothLanguages) {
  const QColor disabledPlay = testing::blend(Palette::cream, 0.08, Palette::deep);
  struct Case {
    std::string state;
    bool playEnabled;
    std::optional<QColor> dot;
    bool progress;
  };
  const std::vector<Case> cases{
      {"ready", true, std::nullopt, false},       {"checking", false, std::nullopt, false},
      {"downloading", false, std::nullopt, true}, {"error", false, Palette::coral, false},
      {"offline", true, Palette::mustard, false}, {"Ready", true, std::nullopt, false},
  };
  for (const std::string language : {"en", "ru"}) {
    for (const Case& item : cases) {
      SCOPED_TRACE(item.state + " " + language);
      const QImage image = rendered(item.state, language);
      ASSERT_EQ(image.size(), QSize(1280, 760));
      for (const auto& [x, y] : {std::pair{4.0, 4.0}, {636.0, 20.0}, {600.0, 280.0}, {20.0, 200.0}}) {
        EXPECT_TRUE(near(at(image, x, y), Palette::teal)) << x << "," << y;
      }
      for (const auto& [x, y] : {std::pair{4.0, barTop + 2}, {300.0, 378.0}, {636.0, barMiddle}}) {
        EXPECT_TRUE(near(at(image, x, y), Palette::deep)) << x << "," << y;
      }
      EXPECT_TRUE(near(at(image, 600, barMiddle), item.playEnabled ? Palette::mustard : disabledPlay))
          << at(image, 600, barMiddle).name().toStdString();

      // The status dot sits at the left margin, vertically centred on the status line.
      const auto coral = testing::firstRowWith(image, 38, 100, barTop, Palette::coral);
      const auto mustard = testing::firstRowWith(image, 38, 100, barTop, Palette::mustard);
      EXPECT_EQ(coral.has_value(), item.dot == Palette::coral);
      EXPECT_EQ(mustard.has_value() && !item.progress, item.dot == Palette::mustard);

      if (item.progress) {
        // The bar at 42 %: a mustard run of 0.42 × 576 points from the left margin.
        const auto barRow = testing::firstRowWith(image, 39, 100, barTop, Palette::mustard);
        ASSERT_TRUE(barRow);
        const int y = static_cast<int>((*barRow + 7) * 2);
        EXPECT_NEAR(testing::runLength(image, 60, y, Palette::mustard), 0.42 * 576 * 2, 3);
        EXPECT_TRUE(near(image.pixelColor(64 + 2 * 300, y), Palette::deep, 8)) << "the track beyond the fill";
      }
    }
  }
}

TEST_F(Render, ThePinnedPresetIsTheReadyWindowWithItsOwnVersionLine) {
  for (const std::string language : {"en", "ru"}) {
    SCOPED_TRACE(language);
    const QImage pinned = rendered("pinned", language);
    const QImage ready = rendered("ready", language);
    EXPECT_TRUE(near(at(pinned, 600, barMiddle), Palette::mustard)) << "PLAY enabled";
    EXPECT_EQ(pinned.copy(0, 0, 1280, static_cast<int>(barTop * 2)),
              ready.copy(0, 0, 1280, static_cast<int>(barTop * 2)));
    // The version line, longer, reaches further right than the ready one's.
    const QRect line(2 * 200, static_cast<int>(barTop * 2), 2 * 150, 2 * 86);
    EXPECT_NE(pinned.copy(line), ready.copy(line));
  }
}

TEST_F(Render, OutputLinesAndStatuses) {
  // "--state" alone renders "ready" and the line names it so.
  const fs::path out = work / "plain.png";
  auto run = testing::runCommand(
      "cd '" + work.path().string() + "' && '" QUILL_LAUNCHER_EXE "' --render-ui plain.png --state", false);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "rendered ready -> plain.png (1280x760)\n");
  EXPECT_TRUE(fs::exists(out));

  // A folder that does not exist: an error line, status 1, and no file at all.
  const fs::path missing = work / "no/such/folder/x.png";
  run = render("error", "en", missing);
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.output, ::testing::StartsWith("write failed: "));
  EXPECT_THAT(run.output, HasSubstr("No such file or directory"));
  EXPECT_FALSE(fs::exists(work / "no"));

  // An existing picture is replaced.
  testing::writeFile(out, std::string("old"));
  run = render("offline", "en", out);
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(QImage(QString::fromStdString(out.string())).isNull());
}

}  // namespace
}  // namespace quill
