#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quill::testing {

// A program started directly (no shell between, so signals reach it), with its two
// output streams collected apart while it runs.
// Where a child's two streams go instead of the pipes it is read through: an open
// descriptor (a pseudo-terminal, say), or standard error into standard output's pipe
// ("2>&1").
struct ChildStreams {
  int out = -1;
  int err = -1;
  bool errorsToOutput = false;
};

class ChildProcess {
 public:
  using Streams = ChildStreams;

  ChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment = {},
               Streams streams = {}) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, streams.out >= 0 ? streams.out : out[1], STDOUT_FILENO);
    const int errorsTo = streams.errorsToOutput ? out[1] : err[1];
    posix_spawn_file_actions_adddup2(&actions, streams.err >= 0 ? streams.err : errorsTo, STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> environment;
    for (const auto& variable : extraEnvironment) environment.push_back(const_cast<char*>(variable.c_str()));
    for (char** variable = environ; *variable != nullptr; ++variable) environment.push_back(*variable);
    environment.push_back(nullptr);
    const int started = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (started != 0) {
      ::close(out[0]);
      ::close(err[0]);
      throw std::runtime_error("cannot start " + arguments.front());
    }
    outReader_ = std::thread([this, fd = out[0]] { collect(fd, out_); });
    errReader_ = std::thread([this, fd = err[0]] { collect(fd, err_); });
    memorySampler_ = std::thread([this] { samplePeakMemory(); });
  }
  ~ChildProcess() {
    if (waited_) return;
    ::kill(pid_, SIGKILL);
    wait();
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits until standard output holds this text; false when it did not come in time
  // or the process closed its output first.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return out_.find(text) != std::string::npos || closed_ == 2; }) &&
           out_.find(text) != std::string::npos;
  }

  // The same for standard error.
  bool waitForErrors(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return err_.find(text) != std::string::npos || closed_ == 2; }) &&
           err_.find(text) != std::string::npos;
  }

  void signal(int number) const { ::kill(pid_, number); }
  pid_t pid() const { return pid_; }

  // The most memory the process held at once (its peak resident set, as the system
  // kept it for the program's own memory), once it has ended. Not the rusage of its end:
  // a child started by posix_spawn counts this process's peak as its own there.
  long peakMemoryKiB() const { return peakMemoryKiB_; }

  // Waits for the end; the exit status, or 128 + the signal that ended it.
  int wait() {
    if (!waited_) {
      // Ended but not yet reaped, the process keeps its id while the sampler stops.
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
      ended_ = true;
      memorySampler_.join();
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
      waited_ = true;
      outReader_.join();
      errReader_.join();
    }
    return status_;
  }

  std::string output() {
    std::lock_guard lock(mutex_);
    return out_;
  }
  std::string errors() {
    std::lock_guard lock(mutex_);
    return err_;
  }

 private:
  // The program's high-water mark, read while it runs.
  void samplePeakMemory() {
    const std::string status = "/proc/" + std::to_string(pid_) + "/status";
    while (!ended_) {
      std::ifstream file(status);
      for (std::string line; std::getline(file, line);) {
        if (line.starts_with("VmHWM:")) peakMemoryKiB_ = std::max(peakMemoryKiB_, std::stol(line.substr(6)));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void collect(int fd, std::string& into) {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
      if (got <= 0) continue;
      std::lock_guard lock(mutex_);
      into.append(buffer, static_cast<std::size_t>(got));
      changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    ++closed_;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  int status_ = -1;
  long peakMemoryKiB_ = 0;  // the sampler's alone until it is joined
  std::atomic<bool> ended_ = false;
  bool waited_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  int closed_ = 0;
  std::thread outReader_, errReader_, memorySampler_;
};

}  // namespace quill::testing
