/*
 * Checks how the launcher's command line is screened for mistakes, using its real option table.
 * unknownOptionIn looks at long options alone, while unexpectedArgumentIn, for the terminal mode,
 * also refuses short options and stray words. Both return the message for the first fault, or
 * nothing, and both may add a suggestion of the kind closestOption finds, which the last test
 * tries by itself.
 */
#include <gtest/gtest.h>

#include "app/options.h"

namespace quill {
namespace {

TEST(Options, UnknownOptionsAreNamedWithTheNearestKnownOne) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> message;
  };
  // The first argument is the program's name and is not judged. An option that takes a value uses
  // up the next argument, so "--not-an-option" passes, and a value missing at the end is not
  // reported here. In "--instal-dir=/q" the part before "=" is compared with the known names, but
  // the message quotes the argument whole.
  const std::vector<Case> cases = {
      {{"launcher", "--headless", "--no-launch", "--lang", "ru", "--install-dir", "/q", "--json"}, std::nullopt},
      {{"launcher", "--headless", "--install-dir=/q", "--lang=ru", "--state=offline"}, std::nullopt},
      // A value is never taken for an option, whatever it looks like.
      {{"launcher", "--headless", "--install-dir", "--not-an-option"}, std::nullopt},
      {{"launcher", "--headless", "--install-dir"}, std::nullopt},
      // Arguments that are no long options are left alone.
      {{"launcher", "--headless", "stray", "-x"}, std::nullopt},
      {{"launcher", "--headless", "--no-lauch"}, "unknown option --no-lauch (did you mean --no-launch?)"},
      {{"launcher", "--headless", "--hedless"}, "unknown option --hedless (did you mean --headless?)"},
      {{"launcher", "--headless", "--instal-dir=/q"}, "unknown option --instal-dir=/q (did you mean --install-dir?)"},
      {{"launcher", "--headless", "--frobnicate"}, "unknown option --frobnicate"},
      {{"launcher", "--headless", "--"}, "unknown option --"},
      {{"launcher", "--headless", "--no-launch=yes"}, "option --no-launch takes no value"},
      {{"launcher", "--headless", "--Headless"}, "unknown option --Headless (did you mean --headless?)"},
      // The first unknown one is reported.
      {{"launcher", "--headless", "--one", "--two"}, "unknown option --one"},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(unknownOptionIn(testCase.arguments, launcherOptions()), testCase.message)
        << ::testing::PrintToString(testCase.arguments);
  }
}

TEST(Options, TheTerminalModeRefusesEveryArgumentThatIsNoOptionNorItsValue) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> message;
  };
  // The same word can pass or fail by its place: "verify" is fine as the value of --lang and
  // refused on its own, and an empty argument is fine after --install-dir but refused elsewhere.
  // "-v" suggests --version although --verify starts with the same letter. In the last case
  // "stray" is reported even though it stands before --headless.
  const std::vector<Case> cases = {
      {{"launcher", "--headless", "--no-launch", "--lang", "ru", "--install-dir", "/q", "--json", "--verify"},
       std::nullopt},
      // Values stay values, whatever they look like, in either form.
      {{"launcher", "--headless", "--install-dir", "-x", "--lang", "verify", "--limit-rate=-v"}, std::nullopt},
      {{"launcher", "--headless", "--install-dir", ""}, std::nullopt},
      {{"launcher", "--headless", "-v"}, "unknown option -v (did you mean --version?)"},
      {{"launcher", "--headless", "-h"}, "unknown option -h (did you mean --help?)"},
      {{"launcher", "--headless", "-x"}, "unknown option -x"},
      {{"launcher", "--headless", "-json"}, "unknown option -json (did you mean --json?)"},
      {{"launcher", "--headless", "verify"}, "unexpected argument \"verify\" (did you mean --verify?)"},
      {{"launcher", "--headless", "install now"}, "unexpected argument \"install now\""},
      {{"launcher", "--headless", ""}, "unexpected argument \"\""},
      {{"launcher", "--headless", "-"}, "unexpected argument \"-\""},
      // Long options as before, and the first refused argument is the one named.
      {{"launcher", "--headless", "--no-lauch", "-v"}, "unknown option --no-lauch (did you mean --no-launch?)"},
      {{"launcher", "stray", "--headless", "--frobnicate"}, "unexpected argument \"stray\""},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(unexpectedArgumentIn(testCase.arguments, launcherOptions()), testCase.message)
        << ::testing::PrintToString(testCase.arguments);
  }
}

TEST(Options, ClosestOptionOnlyForSmallSlips) {
  // Two neighbouring letters swapped still count as a small slip.
  EXPECT_EQ(closestOption("--jsno", launcherOptions()), "--json");
  EXPECT_EQ(closestOption("--versoin", launcherOptions()), "--version");
  // "--launch" lacks the three characters "no-" of "--no-launch", which is too far for a
  // suggestion, and here the suggestion would mean the opposite of what was typed.
  EXPECT_EQ(closestOption("--launch", launcherOptions()), std::nullopt);
  EXPECT_EQ(closestOption("--x", launcherOptions()), std::nullopt);
}

}  // namespace
}  // namespace quill
