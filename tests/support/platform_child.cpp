// A program that the tests of the platform's process services start: it shows what it
// was given and does what it is told, by its first argument.
//
//   arguments ...            prints its arguments after the first, each ending in a NUL,
//                            as processArguments gives them
//   runtime-arguments ...    the same, as the C runtime split them for main
//   exit N                   ends with status N
//   variable NAME VALUE      0 when the environment holds NAME=VALUE, 1 for another
//                            value, 2 when NAME is unset
//   sleep MS                 waits that long, then ends with 0
//   flood BYTES              prints that many "x", then ends with 0
//   aside BUNDLE MARKER      sets its executable aside from BUNDLE and keeps it so, prints
//                            where it went, and waits for the file MARKER to appear
//   aside-back BUNDLE        sets its executable aside, prints where, and puts it back
//   interrupt                (Windows) watches for interrupts, presses Ctrl-C on a console
//                            of its own, and ends with the signal reported (1: none came)
//   interrupt-gone           (Windows) the same, but presses Ctrl-C once its watcher is gone
//   (none)                   writes its own path to the file $QUILL_CHILD_MARKER names
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/executable_aside.h"
#include "platform/interrupt_watcher.h"
#include "platform/process_arguments.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/windows/handles.h"
#endif

namespace {

using namespace std::chrono_literals;

std::filesystem::path pathOf(const std::string& utf8) { return std::u8string(utf8.begin(), utf8.end()); }

std::string textOf(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

void printEach(const std::vector<std::string>& arguments) {
  for (std::size_t i = 2; i < arguments.size(); ++i) {
    std::fwrite(arguments[i].data(), 1, arguments[i].size(), stdout);
    std::fputc('\0', stdout);
  }
}

// Read as UTF-8: Windows' getenv would give the ANSI code page's bytes.
std::optional<std::string> environmentValue(const std::string& name) {
#ifdef _WIN32
  const wchar_t* found = ::_wgetenv(quill::win::wide(name).c_str());
  if (found == nullptr) return std::nullopt;
  return quill::win::narrow(found);
#else
  const char* found = std::getenv(name.c_str());
  if (found == nullptr) return std::nullopt;
  return std::string(found);
#endif
}

int variable(const std::string& name, const std::string& value) {
  const auto found = environmentValue(name);
  if (!found) return 2;
  return *found == value ? 0 : 1;
}

int aside(const std::filesystem::path& bundle, const std::filesystem::path& marker, bool keep) {
  {
    quill::RunningExecutableAside running(bundle);
    if (keep) running.keep();
    std::puts(running.path() ? textOf(*running.path()).c_str() : "");
    std::fflush(stdout);
  }
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (keep && !std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

#ifdef _WIN32
int interrupt(bool watched) {
  // A console of its own: Ctrl-C goes to every process on a console.
  ::FreeConsole();
  if (!::AllocConsole()) return 1;
  std::promise<int> reported;
  {
    const quill::InterruptWatcher watcher([&](int signal) { reported.set_value(signal); });
    if (watched && !::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return 1;
    if (watched) {
      auto result = reported.get_future();
      return result.wait_for(10s) == std::future_status::ready ? result.get() : 1;
    }
  }
  // Without a watcher Ctrl-C ends the process, as it did before one came.
  ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  std::this_thread::sleep_for(10s);
  return 1;
}
#endif

// Started with no arguments (as an application is opened), it writes its own path to the
// file QUILL_CHILD_MARKER names, when that is set.
void markStart(const std::string& self) {
  const auto marker = environmentValue("QUILL_CHILD_MARKER");
  if (!marker) return;
  const std::filesystem::path path = pathOf(*marker);
  std::filesystem::path written = path;
  written += ".tmp";
  {
    std::ofstream out(written, std::ios::binary);
    out << self;
  }
  // Whole once it has its name.
  std::filesystem::rename(written, path);
}

int run(const std::vector<std::string>& arguments, const std::vector<std::string>& runtimeArguments) {
  if (arguments.size() == 1) markStart(arguments[0]);
  const std::string command = arguments.size() > 1 ? arguments[1] : "";
  if (command == "arguments") printEach(arguments);
  if (command == "runtime-arguments") printEach(runtimeArguments);
  if (command == "exit") return std::stoi(arguments.at(2));
  if (command == "variable") return variable(arguments.at(2), arguments.at(3));
  if (command == "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(arguments.at(2))));
  if (command == "flood") {
    const std::string block(std::stoul(arguments.at(2)), 'x');
    std::fwrite(block.data(), 1, block.size(), stdout);
  }
  if (command == "aside") return aside(pathOf(arguments.at(2)), pathOf(arguments.at(3)), true);
  if (command == "aside-back") return aside(pathOf(arguments.at(2)), {}, false);
#ifdef _WIN32
  if (command == "interrupt") return interrupt(true);
  if (command == "interrupt-gone") return interrupt(false);
#endif
  return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> runtimeArguments;
  for (int i = 0; i < argc; ++i) runtimeArguments.push_back(quill::win::narrow(argv[i]));
  // What it prints goes out byte for byte: no "\n" made "\r\n".
  ::_setmode(::_fileno(stdout), _O_BINARY);
  return run(quill::processArguments(), runtimeArguments);
}
#else
int main(int argc, char** argv) { return run(quill::processArguments(), std::vector<std::string>(argv, argv + argc)); }
#endif
