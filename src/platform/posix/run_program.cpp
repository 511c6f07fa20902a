/*
 * Runs other programs and waits for them. runAndWait leaves the child's streams alone and returns
 * an exit status; outputOf collects standard output through a pipe and returns nothing unless the
 * program exits with 0 in time. Both pass argument lists built by pointers, with the program's
 * path as the first argument.
 */
#include "platform/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/unique_fd.h"

extern char** environ;

namespace quill {
namespace {

// The list borrows the strings' memory, so texts must outlive it and stay unchanged. The closing
// null marks the end for posix_spawn.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> list;
  list.reserve(texts.size() + 1);
  for (const auto& text : texts) list.push_back(const_cast<char*>(text.c_str()));
  list.push_back(nullptr);
  return list;
}

}  // namespace

int runAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const std::optional<std::vector<std::string>>& environment) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const std::vector<char*> argvList = pointers(argv);
  std::vector<char*> environmentList;
  // Without an environment the child inherits this process's own; an empty list gives it no
  // variables at all.
  if (environment) environmentList = pointers(*environment);

  pid_t child = 0;
  const int started = ::posix_spawn(&child, argv.front().c_str(), nullptr, nullptr, argvList.data(),
                                    environment ? environmentList.data() : environ);
  if (started != 0) throw std::system_error(started, std::generic_category(), "cannot start " + argv.front());

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "cannot wait for " + argv.front());
  }
  // A child killed by SIGKILL, signal 9, gives 137, as shells report it.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// While SIGCHLD is ignored, ended children leave no status and waitpid fails with ECHILD.
void restoreChildWaiting() { ::signal(SIGCHLD, SIG_DFL); }

std::optional<std::string> outputOf(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                    const OutputLimits& limits) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const std::vector<char*> argvList = pointers(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  if (!limits.showErrors) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int started = ::posix_spawn(&child, argv.front().c_str(), &actions, nullptr, argvList.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // As long as this process holds a write end, the read below never meets the end of the output.
  writeEnd.reset();
  if (started != 0) return std::nullopt;

  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + limits.time;
  bool inTime = true;
  for (;;) {
    // Reckoned anew each round, so that interrupted polls and slow output do not extend the
    // deadline.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wait{readEnd.get(), POLLIN, 0};
    const int ready = left.count() <= 0 ? 0 : ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      inTime = false;
      break;
    }
    char buffer[4096];
    const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // What goes past the limit is read and dropped, so that the program is not blocked.
    if (output.size() < limits.maxBytes) output.append(buffer, static_cast<std::size_t>(got));
  }
  // The kill comes first, because the wait below would otherwise last as long as the child. The
  // wait is needed in either case to reap it.
  if (!inTime) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!inTime || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

std::vector<std::string> environmentWith(const std::string& name, const std::string& value) {
  const std::string prefix = name + "=";
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable(*entry);
    // The "=" in the prefix keeps longer names apart: replacing PATH drops "PATH=/bin" but keeps
    // "PATHS=x".
    if (variable.compare(0, prefix.size(), prefix) != 0) variables.push_back(variable);
  }
  variables.push_back(prefix + value);
  return variables;
}

}  // namespace quill
