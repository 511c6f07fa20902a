/*
 * Pins down how options are read from a list of arguments: argIn() finds an option's value,
 * hasFlagIn() tells whether a flag is present.
 */
#include <gtest/gtest.h>

#include "app/arguments.h"

namespace quill {
namespace {

TEST(Arguments, ValueOfTheFirstOccurrence) {
  using Args = std::vector<std::string>;
  struct Case {
    Args arguments;
    const char* option;
    std::optional<std::string> value;
  };
  // A value may be the next argument or follow "=" in the same one, and the first occurrence wins
  // whichever form it has. The next argument is taken even when it is empty or looks like an
  // option. There is no value when the option comes last or is only the beginning of a longer
  // name.
  const std::vector<Case> cases = {
      {{"launcher"}, "--install-dir", std::nullopt},
      {{"launcher", "--install-dir"}, "--install-dir", std::nullopt},
      {{"launcher", "--install-dir", "/a", "--install-dir", "/b"}, "--install-dir", "/a"},
      {{"launcher", "--install-dir", "--no-launch"}, "--install-dir", "--no-launch"},
      {{"launcher", "--install-dir", ""}, "--install-dir", ""},
      {{"launcher", "--headless", "--state", "offline", "--render-ui", "x.png"}, "--state", "offline"},
      {{"launcher", "--install-dir=/a"}, "--install-dir", "/a"},
      {{"launcher", "--install-dir=/a", "--install-dir", "/b"}, "--install-dir", "/a"},
      {{"launcher", "--install-dir", "/a", "--install-dir=/b"}, "--install-dir", "/a"},
      {{"launcher", "--install-dir="}, "--install-dir", ""},
      {{"launcher", "--install-dirx=/a"}, "--install-dir", std::nullopt},
      {{"launcher", "--state=offline"}, "--state", "offline"},
      {{"--install-dir", "x"}, "--install-dir", "x"},  // the program path counts as an argument too
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(argIn(testCase.arguments, testCase.option), testCase.value)
        << ::testing::PrintToString(testCase.arguments);
  }
}

TEST(Arguments, FlagsAnywhere) {
  // "--no-launch" stands where the value of "--install-dir" would be, and still counts as a flag.
  const std::vector<std::string> arguments = {"launcher", "--install-dir", "--no-launch", "--headless"};
  EXPECT_TRUE(hasFlagIn(arguments, "--no-launch"));
  EXPECT_TRUE(hasFlagIn(arguments, "--headless"));
  EXPECT_FALSE(hasFlagIn(arguments, "--Headless"));
  EXPECT_FALSE(hasFlagIn(arguments, "--render-ui"));
}

}  // namespace
}  // namespace quill
