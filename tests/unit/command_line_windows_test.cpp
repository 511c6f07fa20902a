/*
 * Checks that commandLineOf quotes arguments so that Windows splits the line back into the same
 * list. One test makes the round trip through the system's own parser, and the other fixes the
 * exact text, which also catches needless quotes.
 */
#include "platform/windows/command_line.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <shellapi.h>

#include "platform/windows/handles.h"
#include "support/awkward_arguments.h"

namespace quill {
namespace {

// The system's own reading of a command line, the one processArguments makes.
std::vector<std::string> splitBySystem(const std::wstring& line) {
  int count = 0;
  LPWSTR* split = ::CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::string> arguments;
  // The strings lie in the block that LocalFree releases, so they are copied out first.
  for (int i = 0; i < count; ++i) arguments.push_back(win::narrow(split[i]));
  ::LocalFree(split);
  return arguments;
}

TEST(CommandLine, TheSystemSplitsItBackIntoTheArguments) {
  std::vector<std::string> arguments{"C:\\Program Files\\Quillmoor Launcher.app\\Contents\\MacOS\\launcher.exe"};
  arguments.insert(arguments.end(), testing::awkwardArguments.begin(), testing::awkwardArguments.end());
  EXPECT_EQ(splitBySystem(commandLineOf(arguments)), arguments);
}

TEST(CommandLine, QuotesOnlyWhatNeedsIt) {
  // Backslashes are doubled only before a quote: "end two\" needs quotes for its space and so ends
  // in two, while "end\" stays bare with one.
  EXPECT_EQ(commandLineOf({"C:\\a b\\p.exe", "--headless", "x\\y", "", "a b", "a\"b", "end\\", "end two\\"}),
            LR"("C:\a b\p.exe" --headless x\y "" "a b" "a\"b" end\ "end two\\")");
}

}  // namespace
}  // namespace quill
