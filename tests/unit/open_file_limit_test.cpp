#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "platform/open_file_limit.h"

namespace quill {
namespace {

// Runs `check` in a child process, whose limits the rest of the tests do not share; its
// exit status.
template <typename Check>
int inChild(Check check) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(check());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OpenFileLimit, RaisesTheSoftLimitWithinTheHardOneAndNeverLowersIt) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 300) GTEST_SKIP() << "hard limit below 300";
  const auto hard = static_cast<std::int64_t>(limit.rlim_max == RLIM_INFINITY ? 1 << 20 : limit.rlim_max);
  EXPECT_EQ(inChild([&] {
              rlimit low = limit;
              low.rlim_cur = 200;
              if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return 10;
              const std::int64_t wanted = std::min<std::int64_t>(hard, 290);
              if (raiseOpenFileLimit(wanted) != wanted) return 11;
              rlimit now{};
              ::getrlimit(RLIMIT_NOFILE, &now);
              if (static_cast<std::int64_t>(now.rlim_cur) != wanted) return 12;
              // Asking for less changes nothing.
              if (raiseOpenFileLimit(100) != wanted) return 13;
              // Asking for more than the hard limit gets the hard limit.
              if (limit.rlim_max != RLIM_INFINITY && raiseOpenFileLimit(hard + 1000) != hard) return 14;
              return 0;
            }),
            0);
}

}  // namespace
}  // namespace quill
