// The real executable, as a script would run it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/process.h"

namespace quill {
namespace {

TEST(Entry, TerminalModeReportsABadUpdateUrl) {
  const auto run = testing::runCommand("env QUILL_UPDATE_URL=ftp://example.org/store '" QUILL_LAUNCHER_EXE
                                       "' --render-ui x.png --headless --install-dir /nonexistent/q");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.output, "error: QUILL_UPDATE_URL is not an absolute http or https URL: ftp://example.org/store\n");
}

TEST(Entry, WindowWithoutADisplaySaysSo) {
  const auto run = testing::runCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" QUILL_LAUNCHER_EXE
                                       "' --install-dir /nonexistent/q --render-ui");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.output, "error: no display to open the window on (set DISPLAY, or use --headless)\n");
}

}  // namespace
}  // namespace quill
