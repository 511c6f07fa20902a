/*
 * Starts a child with posix_spawn and waits for it, and builds environments that can be handed to
 * one. The strings stay in vectors owned by the caller or the running function, while the C call
 * sees null-terminated arrays of pointers into them.
 */
#include "platform/run_program.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace quill {
namespace {

// The pointers borrow from texts, which must neither change nor go away while the list is in use.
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
  if (environment) environmentList = pointers(*environment);

  pid_t child = 0;
  const int started = ::posix_spawn(&child, argv.front().c_str(), nullptr, nullptr, argvList.data(),
                                    environment ? environmentList.data() : environ);
  // posix_spawn returns its error code rather than reporting through errno.
  if (started != 0) throw std::system_error(started, std::generic_category(), "cannot start " + argv.front());

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    // A signal can interrupt the wait while the child still runs, so EINTR waits again.
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "cannot wait for " + argv.front());
  }
  // A child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

std::vector<std::string> environmentWith(const std::string& name, const std::string& value) {
  // The "=" is part of the prefix, so that setting LANG leaves LANGUAGE alone.
  const std::string prefix = name + "=";
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable(*entry);
    if (variable.compare(0, prefix.size(), prefix) != 0) variables.push_back(variable);
  }
  variables.push_back(prefix + value);
  return variables;
}

}  // namespace quill
