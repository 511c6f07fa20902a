/*
 * Checks the launcher window's layout, phase-dependent controls and progress fill by inspecting
 * live widgets and rendered pixels. Tests push state into a Model, and the LauncherView built on
 * it follows; picture() then shows the view and renders it at two device pixels per point.
 * Geometry and visibility are read only after that call, since an unshown widget has no settled
 * layout and reports itself invisible. Each model is declared before its view and so outlives it.
 */
#include "window/launcher_view.h"

#include <gmock/gmock.h>

#include <QLabel>

#include "support/english_texts.h"
#include "texts/texts.h"
#include "window/bar.h"
#include "window/fonts.h"
#include "window/model.h"
#include "window/palette.h"
#include "window/pill_button.h"
#include "window/window_support.h"

namespace quill {
namespace {

// WA_DontShowOnScreen must be set before show(), which then lays out the widgets without mapping a
// window. The 1280x760 image at ratio 2 holds a 640x380 point window.
QImage picture(LauncherView& view) {
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.show();
  QImage image(1280, 760, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  view.render(&image);
  return image;
}

// At 576 wide, 0.42 gives 241.92, while 0.01 would give 5.76 and is raised to 14. NaN also ends at
// 14, and 1.5 stops at 576.
TEST(Bar, FillIsClampedAndNeverNarrowerThanADot) {
  const double nan = std::nan("");
  const std::vector<std::pair<double, double>> cases{{0.0, 14},      {-0.5, 14}, {nan, 14}, {0.01, 14},
                                                     {0.42, 241.92}, {1.0, 576}, {1.5, 576}};
  for (const auto& [fraction, width] : cases) EXPECT_DOUBLE_EQ(Bar::fillWidth(576, fraction), width) << fraction;
}

TEST(LauncherView, LongStatusWrapsAndFailedDetailKeepsToTwoLines) {
  Model model{testing::english};
  std::string longStatus;
  for (int i = 0; i < 3; ++i) longStatus += "The update server answered with something unexpected. ";
  // The detail is six sentences long, so it would overflow two lines unless the view limits it.
  model.apply({Phase::failed, longStatus, longStatus + longStatus, std::nullopt, std::nullopt, std::nullopt});
  LauncherView view(model);
  picture(view);

  const auto* status = view.findChild<QLabel*>("status");
  const auto* detail = view.findChild<QLabel*>("failedDetail");
  ASSERT_TRUE(status && detail);
  const int statusLine = QFontMetrics(status->font()).lineSpacing();
  EXPECT_GE(status->height(), 3 * statusLine) << "wrapped onto further lines";
  EXPECT_GE(status->height(), status->heightForWidth(status->width())) << "never cut";
  // 640 less both margins and a further 22 points leaves 522 for the text.
  EXPECT_EQ(status->width(), 640 - 32 - 32 - 12 - 10);
  const int detailLine = QFontMetrics(detail->font()).lineSpacing();
  EXPECT_TRUE(detail->isVisible());
  EXPECT_LE(detail->height(), 2 * detailLine);
  EXPECT_GE(detail->height(), 2 * detailLine - 1);
}

TEST(LauncherView, WithoutPictureTheTitleStartsAtTheMargin) {
  Model model{testing::english};
  LauncherView plain(model, std::nullopt);
  picture(plain);
  EXPECT_EQ(plain.findChild<QLabel*>("title")->mapTo(&plain, QPoint(0, 0)).x(), 32);

  LauncherView pictured(model);
  ASSERT_TRUE(LauncherView::defaultPicture()) << "the quill picture is in the resources";
  picture(pictured);
  EXPECT_EQ(pictured.findChild<QLabel*>("title")->mapTo(&pictured, QPoint(0, 0)).x(), 32 + 92 + 18);
}

TEST(LauncherView, ControlsFollowThePhase) {
  Model model{testing::english};
  model.previewPlayable = true;
  LauncherView view(model);
  picture(view);
  const auto* site = view.findChild<PillButton*>("site");
  const auto* retry = view.findChild<PillButton*>("retry");
  const auto* play = view.findChild<PillButton*>("play");
  const auto* bar = view.findChild<Bar*>("bar");
  struct Case {
    Phase phase;
    std::string detail;
    bool progress, failedDetail, buttons;
  };
  // Every case carries the fraction 0.5, so the bar's visibility must come from phase and detail:
  // checking needs a detail to show it, installing does not.
  const std::vector<Case> cases{
      {Phase::checking, "", false, false, false},
      // A check that says more (a wait for another run, a verify's reads) shows it with the bar.
      {Phase::checking, "x", true, false, false},
      {Phase::downloading, "x", true, false, false},
      {Phase::installing, "", true, false, false},
      {Phase::failed, "why", false, true, true},
      {Phase::failed, "", false, false, true},
      {Phase::ready, "x", false, false, false},
      {Phase::offline, "x", false, false, false},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(rawText(item.phase));
    model.apply({item.phase, "status", item.detail, 0.5, std::nullopt, std::nullopt});
    EXPECT_EQ(bar->isVisible(), item.progress);
    EXPECT_EQ(view.findChild<QLabel*>("failedDetail")->isVisible(), item.failedDetail);
    EXPECT_EQ(site->isVisible(), item.buttons);
    EXPECT_EQ(retry->isVisible(), item.buttons);
    EXPECT_TRUE(play->isVisible());
  }
  // PLAY follows canPlay at every redraw.
  EXPECT_TRUE(play->isEnabled());
  // Set before setPhase, whose redraw carries the new value to the button.
  model.previewPlayable = false;
  model.setPhase(Phase::ready);
  EXPECT_FALSE(play->isEnabled());
}

TEST(LauncherView, ProgressBarDrawsItsFill) {
  Model model{testing::english};
  LauncherView view(model);
  const std::vector<std::pair<double, double>> cases{{0.0, 14}, {-1.0, 14}, {0.42, 241.92}, {1.0, 576}, {1.5, 576}};
  for (const auto& [fraction, points] : cases) {
    SCOPED_TRACE(fraction);
    model.apply({Phase::downloading, "Downloading", "", fraction, std::nullopt, std::nullopt});
    const QImage image = picture(view);
    // Column 39 is 7 points inside the 32-point margin, the middle of the narrowest 14-point fill,
    // so even a dot is found.
    const auto row = testing::firstRowWith(image, 39, 100, 294, Palette::mustard);
    ASSERT_TRUE(row);
    const int y = static_cast<int>((*row + 7) * 2);
    // The scan starts at device pixel 60, just left of the bar's edge at 64. For 0.42 it expects
    // 483.84 pixels, give or take 3.
    EXPECT_NEAR(testing::runLength(image, 60, y, Palette::mustard), points * 2, 3);
    if (points < 576) {
      // Pixel 1214 lies 2 short of the track's end at 1216, so a full fill would cover it and is
      // skipped.
      EXPECT_TRUE(testing::near(image.pixelColor(64 + 1150, y), Palette::deep, 8));
    }
  }
}

TEST(LauncherView, TitleUsesTheDisplayFontOnceRegistered) {
  registerFonts();
  // QFontInfo reports the font actually matched, so a silent fallback to another family would show
  // here.
  const QFontInfo info(titleFont(52));
  EXPECT_THAT(info.family().toStdString(), ::testing::StartsWith("Nunito"));
  EXPECT_EQ(info.pixelSize(), 52);
}

}  // namespace
}  // namespace quill
