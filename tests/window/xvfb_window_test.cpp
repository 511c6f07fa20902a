// The real window on a real X display (run under xvfb-run): a full update against the
// test server, then a screenshot of what the player sees.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <cstdlib>

#include "support/english_texts.h"
#include "support/published_build.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "texts/texts.h"
#include "window/fonts.h"
#include "window/launcher_view.h"
#include "window/model.h"
#include "window/palette.h"
#include "window/pill_button.h"
#include "window/window_support.h"

namespace quill {
namespace {

// Runs a LauncherView and its Model through one whole update against a TestServer, then checks the
// button, the screenshot and what Return does. Both environment variables are set before the Model
// is built. The model's two callbacks write into locals, so the test can see that the game would
// open and the launcher quit without either happening. The main below makes the QApplication
// first, as widgets need one.
TEST(RealWindow, UpdatesThenOffersPlay) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run me under xvfb-run";
  testing::TestServer server;
  testing::publish(server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\n", false, true},
                            {"Contents/Resources/data.bin", testing::randomText(3'000'000, 8), true}});
  testing::TempDir dataHome;
  ::setenv("XDG_DATA_HOME", dataHome.path().c_str(), 1);
  ::setenv("QUILL_UPDATE_URL", server.base().c_str(), 1);

  registerFonts();
  Model model{testing::english};
  std::vector<std::filesystem::path> opened;
  int quits = 0;
  model.openApplication = [&](const std::filesystem::path& app) { opened.push_back(app); };
  model.quit = [&] { ++quits; };
  LauncherView view(model);
  view.setWindowTitle(QString::fromStdString(testing::english.title()));
  view.show();
  view.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  // Return presses PLAY only once it is enabled.
  QTest::keyClick(view.windowHandle(), Qt::Key_Return);
  // A key press before start must be swallowed: the update has not run, so there is nothing to
  // open.
  EXPECT_TRUE(opened.empty());
  model.start();

  ASSERT_TRUE(testing::processEventsUntil([&] { return model.status() == testing::english.ready(); }));
  const auto* play = view.findChild<PillButton*>("play");
  ASSERT_NE(play, nullptr);
  EXPECT_TRUE(play->isEnabled());
  EXPECT_TRUE(play->isVisible());
  EXPECT_EQ(view.size(), QSize(640, 380));

  // What the X server shows of the window, saved for people to look at.
  ASSERT_TRUE(testing::processEventsUntil([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }));
  // Another turn of the event loop lets pending painting finish before the grab.
  QCoreApplication::processEvents();
  const QImage shot = view.screen()->grabWindow(view.winId()).toImage();
  // The grab is in device pixels: at a ratio of 2 it would be 1280 by 760.
  ASSERT_EQ(shot.size(), QSize(640, 380) * shot.devicePixelRatio());
  EXPECT_TRUE(testing::near(shot.pixelColor(4, 4), Palette::teal));
  EXPECT_TRUE(testing::near(shot.pixelColor(600, 337), Palette::mustard)) << "PLAY drawn enabled";
  EXPECT_TRUE(shot.save(QStringLiteral(QUILL_SCREENSHOT)));

  QTest::keyClick(view.windowHandle(), Qt::Key_Return);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened.front(), dataHome / "Quillmoor/game/Quillmoor.app");
  EXPECT_EQ(model.phase(), Phase::launching);
  // The quit is waited for in the event loop, so it may come after the key press returns.
  EXPECT_TRUE(testing::processEventsUntil([&] { return quits == 1; }));
}

}  // namespace
}  // namespace quill

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // QApplication keeps a reference to this count, so it must outlive the application; 1 hands Qt
  // just the program's name.
  int qtArgc = 1;
  QApplication application(qtArgc, argv);
  return RUN_ALL_TESTS();
}
