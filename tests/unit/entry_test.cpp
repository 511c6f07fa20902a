// The real executable, as a script would run it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_settings.h"

#include "support/child_process.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace quill {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Nothing listens on port 9: a run that tried the network would fail, not hang.
const std::string unreachable = "QUILL_UPDATE_URL=http://127.0.0.1:9/";

// The two streams are kept apart so that a test can require one of them to be empty.
struct Finished {
  int status;
  std::string output, errors;
};

// Puts the executable's path in front of the arguments. An environment given by the caller
// replaces the default one, and with it the unreachable update address, so a test passing its own
// must make sure that no real server is contacted.
Finished runLauncher(std::vector<std::string> arguments, std::vector<std::string> environment = {unreachable}) {
  arguments.insert(arguments.begin(), QUILL_LAUNCHER_EXE);
  testing::ChildProcess child(arguments, environment);
  // Waiting comes first, so the streams are read after the child has ended.
  const int status = child.wait();
  return {status, child.output(), child.errors()};
}

// Although --render-ui is given too, --headless decides the mode: the error is a plain line on
// standard error, with status 2 and nothing on standard output.
TEST(Entry, TerminalModeReportsABadUpdateUrlOnStandardError) {
  const auto run = runLauncher({"--render-ui", "x.png", "--headless", "--install-dir", "/nonexistent/q"},
                               {"QUILL_UPDATE_URL=ftp://example.org/store"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors, "error: QUILL_UPDATE_URL is not an absolute http or https URL: ftp://example.org/store\n");
}

#ifdef _WIN32
// The Windows build has no window yet: its two modes are a usage error, in either language.
TEST(Entry, WithoutTheWindowItsModesAreOneError) {
  const std::string english =
      "error: this build of the launcher has no window (nor --render-ui); run it with --headless\n";
  const std::string russian =
      "ошибка: у этой сборки лаунчера нет окна (и --render-ui тоже); запустите её с --headless\n";
  struct Case {
    std::vector<std::string> arguments;
    // A reference to one of the two strings above, which therefore have to outlive the cases.
    const std::string& line;
  };
  for (const Case& item :
       {Case{{"--install-dir", "/nonexistent/q"}, english}, Case{{"--render-ui", "x.png", "--lang", "en"}, english},
        Case{{"--lang", "ru", "--render-ui", "x.png", "--state", "offline"}, russian}}) {
    const auto run = runLauncher(item.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, item.line);
  }
  // The picture's path is relative, so this looks in the test's own working directory.
  EXPECT_FALSE(std::filesystem::exists("x.png"));
}
#else
TEST(Entry, WindowWithoutADisplaySaysSo) {
  // On a desktop the inherited variables would let a real window open, so env removes them for
  // this run. The macro is a string literal joined to its neighbours, and the single quotes keep a
  // path with spaces in one piece.
  const auto run = testing::runCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" QUILL_LAUNCHER_EXE
                                       "' --install-dir /nonexistent/q --render-ui");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.output, "error: no display to open the window on (set DISPLAY, or use --headless)\n");
}
#endif

TEST(Entry, HelpAndVersionTouchNothing) {
  testing::TempDir dir;
  const std::string root = (dir / "root").string();
  // Help wins wherever it stands: after the options of a normal run, and before an unknown option
  // that would otherwise be refused. The first element spells out its type so that the bare braces
  // after it can be read as the same type.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"--headless", "--install-dir", root, "--help"}, {"--help", "--bogus"}}) {
    const auto run = runLauncher(arguments);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_THAT(run.output, StartsWith("Usage: quillmoor-launcher"));
    for (const char* mentioned :
         {"--headless", "--render-ui", "--install-dir", "--no-launch", "--json", "--lang", "--state", "--version",
          "QUILL_UPDATE_URL", "http_proxy", "launcher.log", "130", "143"}) {
      EXPECT_THAT(run.output, HasSubstr(mentioned));
    }
    EXPECT_EQ(run.errors, "");
  }
  const auto version = runLauncher({"--version", "--headless", "--install-dir", root});
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.output, StartsWith("quillmoor-launcher 1\n"));
  EXPECT_THAT(version.output, HasSubstr(QUILL_SITE_HOST));
  // The folder was only named, never created by the test, so its absence shows that neither --help
  // nor --version made it.
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(Entry, TerminalModeRefusesUnknownOptionsBeforeDoingAnything) {
  testing::TempDir dir;
  const std::string root = (dir / "root").string();
  struct Case {
    const char* argument;
    const char* line;
  };
  // A suggestion appears only where some option is close: --no-lauch leads to --no-launch, while
  // --frobnicate, -x and the empty argument get none.
  const Case cases[] = {
      {"--no-lauch", "error: unknown option --no-lauch (did you mean --no-launch?); see --help\n"},
      {"--frobnicate", "error: unknown option --frobnicate; see --help\n"},
      {"--no-launch=1", "error: option --no-launch takes no value; see --help\n"},
      // Short options and bare words too, each named as the option it may have meant.
      {"-v", "error: unknown option -v (did you mean --version?); see --help\n"},
      {"-h", "error: unknown option -h (did you mean --help?); see --help\n"},
      {"-x", "error: unknown option -x; see --help\n"},
      {"verify", "error: unexpected argument \"verify\" (did you mean --verify?); see --help\n"},
      {"", "error: unexpected argument \"\"; see --help\n"},
  };
  for (const auto& testCase : cases) {
    // The bad argument comes last, after a valid mode and folder, so a launcher that acted on
    // options as it read them would already have created the folder checked for below.
    const auto run = runLauncher({"--headless", "--install-dir", root, testCase.argument});
    EXPECT_EQ(run.status, 2) << testCase.argument;
    EXPECT_EQ(run.errors, testCase.line);
    EXPECT_EQ(run.output, "");
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

#ifndef _WIN32  // the picture needs the window, which the Windows build has not yet
TEST(Entry, RenderModeIgnoresUnknownArguments) {
  testing::TempDir dir;
  const std::string picture = (dir / "ready.png").string();
  // Qt's offscreen platform draws without a display, so the test also runs where there is none.
  // The --bogus that terminal mode would refuse with status 2 must not stop the picture here.
  const auto run = runLauncher({"--render-ui", picture, "--bogus"}, {"QT_QPA_PLATFORM=offscreen"});
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_TRUE(std::filesystem::exists(picture));
}
#endif

}  // namespace
}  // namespace quill
