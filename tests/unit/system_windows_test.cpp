#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>

#include "platform/system_name.h"
#include "platform/terminal.h"

namespace quill {
namespace {

TEST(SystemName, TheVersionOfWindowsAndTheMachine) {
  EXPECT_THAT(operatingSystemName(), ::testing::MatchesRegex("Windows \\d+\\.\\d+\\.\\d+"));
  EXPECT_THAT(machineName(), ::testing::AnyOf("x86_64", "aarch64"));
}

// The NUL device is a character device, which _isatty takes for a terminal; a file and a
// pipe are not one either.
TEST(Terminal, OnlyAConsoleIsOne) {
  std::FILE* device = std::fopen("NUL", "w");
  ASSERT_NE(device, nullptr);
  EXPECT_FALSE(isTerminal(device));
  std::fclose(device);
  const auto path = std::filesystem::temp_directory_path() / "quill-terminal-test.txt";
  std::FILE* file = ::_wfopen(path.c_str(), L"w");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(isTerminal(file));
  std::fclose(file);
  std::filesystem::remove(path);
  std::FILE* console = std::fopen("CONOUT$", "w");
  if (console == nullptr) GTEST_SKIP() << "this process has no console to open";
  EXPECT_TRUE(isTerminal(console));
  std::fclose(console);
}

}  // namespace
}  // namespace quill
