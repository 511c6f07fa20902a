#include "platform/run_program.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "platform/environment.h"
#include "platform/process_arguments.h"
#include "support/awkward_arguments.h"

namespace quill {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path child = QUILL_PLATFORM_CHILD;

std::vector<std::string> splitAtNul(const std::string& output) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start < output.size();) {
    const std::size_t end = output.find('\0', start);
    parts.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

TEST(RunProgram, ArgumentsArriveExactlyAsGiven) {
  for (const char* reader : {"arguments", "runtime-arguments"}) {
    SCOPED_TRACE(reader);
    std::vector<std::string> arguments{reader};
    arguments.insert(arguments.end(), testing::awkwardArguments.begin(), testing::awkwardArguments.end());
    const auto output = outputOf(child, arguments, {10s});
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(splitAtNul(*output), testing::awkwardArguments);
  }
}

TEST(RunProgram, ThisProcessKnowsItsOwnArguments) {
  const auto& arguments = processArguments();
  ASSERT_FALSE(arguments.empty());
  EXPECT_EQ(std::filesystem::path(std::u8string(arguments[0].begin(), arguments[0].end())).stem(), "quill_unit_tests");
}

TEST(RunProgram, TheExitStatusComesBack) {
  for (const int status : {0, 1, 3, 42, 255}) {
    EXPECT_EQ(runAndWait(child, {"exit", std::to_string(status)}), status);
  }
}

TEST(RunProgram, AProgramThatCannotStartIsAnError) {
  const auto missing = std::filesystem::temp_directory_path() / "quill-no-such-program" / "missing";
  try {
    runAndWait(missing, {});
    ADD_FAILURE() << "started a program that does not exist";
  } catch (const std::system_error& error) {
    EXPECT_THAT(error.what(), ::testing::StartsWith("cannot start "));
  }
  EXPECT_FALSE(outputOf(missing, {}, {10s}).has_value());
}

TEST(RunProgram, TheChildGetsTheEnvironmentGiven) {
  ASSERT_TRUE(setEnvironmentVariable("QUILL_CHILD_PROBE", "before"));
  EXPECT_EQ(runAndWait(child, {"variable", "QUILL_CHILD_PROBE", "before"}), 0);
  EXPECT_EQ(
      runAndWait(child, {"variable", "QUILL_CHILD_PROBE", "after"}, environmentWith("QUILL_CHILD_PROBE", "after")), 0);
  EXPECT_EQ(runAndWait(child, {"variable", "QUILL_CHILD_ADDED", "1"}, environmentWith("QUILL_CHILD_ADDED", "1")), 0);
  EXPECT_EQ(runAndWait(child, {"variable", "QUILL_CHILD_ADDED", "1"}), 2);
}

TEST(RunProgram, EnvironmentWithReplacesTheVariable) {
  ASSERT_TRUE(setEnvironmentVariable("QUILL_CHILD_PROBE", "before"));
  const auto variables = environmentWith("QUILL_CHILD_PROBE", "after");
  const auto named = std::count_if(variables.begin(), variables.end(), [](const std::string& variable) {
    std::string name = variable.substr(0, variable.find('='));
#ifdef _WIN32
    // Windows knows a variable's name in any case.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
#endif
    return name == "QUILL_CHILD_PROBE";
  });
  EXPECT_EQ(named, 1);
  EXPECT_THAT(variables, ::testing::Contains("QUILL_CHILD_PROBE=after"));
}

TEST(RunProgram, SettingTheEnvironmentReachesThisProcessAndItsChildren) {
  ASSERT_TRUE(setEnvironmentVariable("QUILL_CHILD_SET", "ünï value"));
  ASSERT_NE(std::getenv("QUILL_CHILD_SET"), nullptr);
  EXPECT_EQ(runAndWait(child, {"variable", "QUILL_CHILD_SET", "ünï value"}), 0);
  EXPECT_FALSE(setEnvironmentVariable("QUILL=CHILD", "1"));
}

TEST(RunProgram, OutputOfGivesWhatAProgramPrintedWithinItsLimits) {
  EXPECT_EQ(outputOf(child, {"arguments", "one"}, {10s}), std::string("one\0", 4));
  // A failure, however much it printed, gives nothing.
  EXPECT_FALSE(outputOf(child, {"exit", "3"}, {10s}).has_value());
  const auto flood = outputOf(child, {"flood", "300000"}, {10s, 65536});
  ASSERT_TRUE(flood.has_value());
  EXPECT_GE(flood->size(), 65536u);
  EXPECT_LT(flood->size(), 65536u + 4096u);
  EXPECT_EQ(flood->find_first_not_of('x'), std::string::npos);
}

TEST(RunProgram, OutputOfStopsAProgramThatTakesTooLong) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(outputOf(child, {"sleep", "30000"}, {200ms}).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace quill
