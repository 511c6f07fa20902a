// The real executable, as a script would run it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace quill {
namespace {

struct ProcessRun {
  std::string output;
  int status = -1;
};

ProcessRun launcher(const std::string& environment, const std::string& arguments) {
  const std::string command = "env " + environment + " '" QUILL_LAUNCHER_EXE "' " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  ProcessRun run;
  char buffer[4096];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, got);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(Entry, TerminalModeReportsABadUpdateUrl) {
  const ProcessRun run = launcher("QUILL_UPDATE_URL=ftp://example.org/store", "--headless --install-dir /nonexistent/q");
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.output,
              ::testing::HasSubstr("error: QUILL_UPDATE_URL is not an absolute http or https URL: ftp://example.org/store\n"));
}

}  // namespace
}  // namespace quill
