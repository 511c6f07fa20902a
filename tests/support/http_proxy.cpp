/*
 * Runs a tinyproxy process on a loopback port, with its configuration and log in a temporary
 * folder. The constructor starts it and polls the port until it answers; the failures it checks
 * for go into why_ rather than being thrown. Requests are counted by reading the log back, and the
 * destructor stops the process before it deletes the folder.
 */
#include "support/http_proxy.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/loopback.h"

extern char** environ;

namespace quill::testing {

HttpProxy::HttpProxy() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quill-proxy-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    why_ = "no temporary folder";
    return;
  }
  dir_ = pattern;
  port_ = freePort();
  // The temporary stream closes at the end of this statement, so the file is complete before
  // tinyproxy starts.
  std::ofstream(dir_ / "tinyproxy.conf") << "Port " << port_ << "\n"
                                         << "Listen 127.0.0.1\n"
                                         << "Allow 127.0.0.1\n"
                                         << "Timeout 60\n"
                                         << "MaxClients 20\n"
                                         << "LogLevel Info\n"
                                         << "LogFile \"" << (dir_ / "tinyproxy.log").string() << "\"\n";

  const std::string config = (dir_ / "tinyproxy.conf").string();
  // With -d tinyproxy stays in the foreground, so the spawned pid remains the proxy's own for
  // waitpid and kill.
  const char* arguments[] = {"tinyproxy", "-d", "-c", config.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawnp(&pid, "tinyproxy", &actions, nullptr, const_cast<char* const*>(arguments), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    why_ = "tinyproxy cannot be started (is it installed?)";
    return;
  }
  pid_ = pid;
  // At most 500 pauses of 10 ms, so about 5 seconds plus the checks themselves.
  for (int i = 0; i < 500 && !answers(port_); ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // The process is reaped and its number may be reused; -1 keeps the destructor from
      // signalling a stranger.
      pid_ = -1;
      why_ = "tinyproxy exited at start; see " + (dir_ / "tinyproxy.log").string();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!answers(port_)) why_ = "tinyproxy did not listen on port " + std::to_string(port_);
}

HttpProxy::~HttpProxy() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

std::string HttpProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

int HttpProxy::requests(const std::string& urlPart) const {
  std::ifstream log(dir_ / "tinyproxy.log");
  int count = 0;
  for (std::string line; std::getline(log, line);) {
    // Adds 1 for a line that holds both texts, else 0; an empty urlPart counts every request line.
    count += line.find("Request (file descriptor") != std::string::npos && line.find(urlPart) != std::string::npos;
  }
  return count;
}

}  // namespace quill::testing
