// Programs started by the tests on Windows: runCommand (the command line's words, its
// environment changes, then the program started directly) and ChildProcess, both
// through CreateProcessW with their output read from pipes.
#include <windows.h>

#include <psapi.h>

#include <condition_variable>
#include <cwctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/process.h"

namespace quill::testing {
namespace {

std::wstring wide(const std::string& text) {
  // MultiByteToWideChar treats a length of 0 as an error, so empty text returns early. Otherwise
  // the first call measures and the second fills; the explicit length keeps a terminating NUL out
  // of the result.
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
  return result;
}

// Words as sh splits them, for what the tests write: bare, or quoted in '…' or "…".
std::vector<std::string> wordsOf(const std::string& line) {
  std::vector<std::string> words;
  // Unset between words, set (perhaps to "") inside one. That is how '' gives an empty argument
  // while a run of spaces gives none.
  std::optional<std::string> word;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      if (word) words.push_back(*word);
      word.reset();
    } else if (c == '\'' || c == '"') {
      const std::size_t end = line.find(c, i + 1);
      if (end == std::string::npos) throw std::invalid_argument("unclosed quote in " + line);
      // A quoted part joins whatever touches it: a'b c'd becomes the one word "ab cd". Backslashes
      // get no special treatment, inside quotes or outside.
      word = word.value_or("") + line.substr(i + 1, end - i - 1);
      i = end;
    } else {
      word = word.value_or("") + c;
    }
  }
  if (word) words.push_back(*word);
  return words;
}

// One argument as the C runtime's parser reads it back.
std::wstring quoted(const std::wstring& argument) {
  // Backslashes alone need no quoting, as they are literal unless a quote follows. An empty
  // argument does need it, or it would vanish from the line.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring result = L"\"";
  std::size_t slashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes are held back until the next character shows their meaning. Before a quote, n of
    // them become 2n + 1, so one backslash and a quote come out as three backslashes and a quote;
    // before anything else they stay n.
    result.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    result += c;
  }
  // The closing quote follows these, so they are doubled to keep it from being read as a literal
  // quote.
  result.append(slashes * 2, L'\\');
  return result + L"\"";
}

// Windows ignores case in variable names, so a change to "PATH" must find an inherited "Path". The
// same ordering gives environmentBlock() its sorted names.
struct NoCase {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](wchar_t x, wchar_t y) { return std::towupper(x) < std::towupper(y); });
  }
};

// This process's environment with the line's changes, as CreateProcessW takes it.
std::wstring environmentBlock(const std::map<std::wstring, std::optional<std::wstring>, NoCase>& changes) {
  std::map<std::wstring, std::wstring, NoCase> variables;
  wchar_t* const all = ::GetEnvironmentStringsW();
  // The block is a row of NUL-terminated strings ended by an empty one, so each step skips the
  // text and its NUL.
  for (const wchar_t* entry = all; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring text(entry);
    const std::size_t equals = text.find(L'=', 1);  // names like "=C:" start with one
    if (equals != std::wstring::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  ::FreeEnvironmentStringsW(all);
  // Applied after the inherited variables so that the changes win: a value adds or replaces,
  // nullopt removes.
  for (const auto& [name, value] : changes) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  // Every entry ends in a NUL and one more ends the block. The NUL is added as a character because
  // an L"\0" literal would append nothing.
  std::wstring block;
  for (const auto& [name, value] : variables) block += name + L"=" + value + L'\0';
  return block + L'\0';
}

// Owns one handle. close() may be called early and again, since it resets the value, and copying
// is disabled so that no handle is closed twice. INVALID_HANDLE_VALUE counts as empty too, being
// what CreateFileW returns on failure.
struct Handle {
  HANDLE value = nullptr;
  Handle() = default;
  explicit Handle(HANDLE held) : value(held) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  void close() {
    if (value != nullptr && value != INVALID_HANDLE_VALUE) ::CloseHandle(value);
    value = nullptr;
  }
};

// The null device, for a stream the program gets nothing on or whose output is dropped.
HANDLE nullDevice(SECURITY_ATTRIBUTES& inherited) {
  return ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                       OPEN_EXISTING, 0, nullptr);
}

// Starts `program` (a path, absolute or not) with these arguments after it, the given
// standard streams and the environment changed so; the process and thread handles.
PROCESS_INFORMATION startProgram(const std::string& program, const std::vector<std::string>& arguments,
                                 const std::map<std::wstring, std::optional<std::wstring>, NoCase>& changes,
                                 HANDLE input, HANDLE output, HANDLE errors) {
  // Passed as the application name as well, so PATH is not searched: a bare name means a file in
  // the current folder.
  const std::wstring path = std::filesystem::absolute(std::filesystem::path(wide(program))).wstring();
  std::wstring line = quoted(path);
  for (const std::string& argument : arguments) line += L" " + quoted(wide(argument));
  std::wstring environment = environmentBlock(changes);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = errors;
  PROCESS_INFORMATION started{};
  // Handle inheritance (TRUE) is needed for the three standard streams, which must themselves be
  // inheritable. `line` is a modifiable string because CreateProcessW may write to it. The caller
  // owns both handles returned.
  if (!::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        environment.data(), nullptr, &startup, &started)) {
    throw std::runtime_error("cannot start " + program);
  }
  return started;
}

// A pipe whose write end the program inherits.
void makePipe(Handle& readEnd, Handle& writeEnd, SECURITY_ATTRIBUTES& inherited) {
  // Both ends are created inheritable, then the read end is taken back, so that the program does
  // not hold a reader of its own output.
  if (!::CreatePipe(&readEnd.value, &writeEnd.value, &inherited, 0)) throw std::runtime_error("CreatePipe");
  ::SetHandleInformation(readEnd.value, HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

ProcessRun runCommand(const std::string& command, bool withErrors) {
  std::vector<std::string> words = wordsOf(command);
  std::map<std::wstring, std::optional<std::wstring>, NoCase> changes;
  std::size_t first = 0;
  if (!words.empty() && words[0] == "env") {
    // Stops at the first word that is neither an unset nor an assignment; that word is the
    // program. For "env -u A B=1 prog x", A is unset, B is 1 and `first` ends at 4, leaving x as
    // the only argument.
    for (first = 1; first < words.size(); ++first) {
      if (words[first] == "-u" && first + 1 < words.size()) {
        changes[wide(words[++first])] = std::nullopt;
      } else if (const std::size_t equals = words[first].find('='); equals != std::string::npos && equals > 0) {
        changes[wide(words[first].substr(0, equals))] = wide(words[first].substr(equals + 1));
      } else {
        break;
      }
    }
  }
  // Nothing to run: an empty line, or "env" with only changes after it. The status stays -1.
  if (first >= words.size()) return {};
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle readEnd, writeEnd;
  makePipe(readEnd, writeEnd, inherited);
  Handle nothing(nullDevice(inherited));
  PROCESS_INFORMATION started{};
  try {
    started = startProgram(words[first],
                           std::vector<std::string>(words.begin() + static_cast<long>(first) + 1, words.end()), changes,
                           nothing.value, writeEnd.value, withErrors ? writeEnd.value : nothing.value);
  } catch (const std::runtime_error&) {
    // A program that cannot be started gives empty output and status -1 instead of an exception,
    // whereas an unclosed quote in the line still throws.
    return {};
  }
  Handle process(started.hProcess), thread(started.hThread);
  // ReadFile reports the end only when every write handle is closed, so with ours still open the
  // loop below would never finish.
  writeEnd.close();

  // Output is drained before the process is waited for: a program blocked on a full pipe would
  // never exit.
  ProcessRun run;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(readEnd.value, buffer, sizeof buffer, &got, nullptr) && got > 0) run.output.append(buffer, got);
  ::WaitForSingleObject(process.value, INFINITE);
  DWORD status = 0;
  ::GetExitCodeProcess(process.value, &status);
  run.status = static_cast<int>(status);
  return run;
}

// Shared with the two reader threads, which hold a plain pointer to it, so it must outlive them.
// The mutex guards `out`, `err` and `closed`; `waited`, `status` and `peakKiB` are used without it
// and belong to the thread that owns the ChildProcess.
struct ChildProcess::State {
  Handle process, thread;
  std::mutex mutex;
  std::condition_variable changed;
  std::string out, err;
  // How many readers have reached the end of their pipe; at 2 no more output can come.
  int closed = 0;
  bool waited = false;
  int status = -1;
  long peakKiB = 0;
  std::thread outReader, errReader;

  // Body of a reader thread, which owns `from` and closes it. The lock is taken only after a read
  // returns, so a silent program does not hold up output() or the waiting methods.
  void collect(HANDLE from, std::string& into) {
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      std::lock_guard lock(mutex);
      into.append(buffer, got);
      changed.notify_all();
    }
    ::CloseHandle(from);
    std::lock_guard lock(mutex);
    ++closed;
    changed.notify_all();
  }
};

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment,
                           Streams streams)
    : state_(std::make_unique<State>()) {
  std::map<std::wstring, std::optional<std::wstring>, NoCase> changes;
  for (const std::string& variable : extraEnvironment) {
    const std::size_t equals = variable.find('=');
    // An entry without "=" becomes a variable with an empty value: substr up to npos takes the
    // whole text as the name.
    changes[wide(variable.substr(0, equals))] = wide(equals == std::string::npos ? "" : variable.substr(equals + 1));
  }
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle outRead, outWrite, errRead, errWrite;
  makePipe(outRead, outWrite, inherited);
  makePipe(errRead, errWrite, inherited);
  Handle nothing(nullDevice(inherited));
  // With errorsToOutput the program gets the output pipe twice and nothing writes to the error
  // pipe. Its reader then ends once errWrite is closed, so `closed` still reaches 2.
  const PROCESS_INFORMATION started =
      startProgram(arguments.front(), std::vector<std::string>(arguments.begin() + 1, arguments.end()), changes,
                   nothing.value, outWrite.value, streams.errorsToOutput ? outWrite.value : errWrite.value);
  state_->process.value = started.hProcess;
  state_->thread.value = started.hThread;
  outWrite.close();
  errWrite.close();
  // The exchange hands the read end to the thread and leaves null behind, so that outRead's
  // destructor does not close a handle collect() is using.
  state_->outReader = std::thread([state = state_.get(), from = std::exchange(outRead.value, nullptr)] {
    state->collect(from, state->out);
  });
  state_->errReader = std::thread([state = state_.get(), from = std::exchange(errRead.value, nullptr)] {
    state->collect(from, state->err);
  });
}

ChildProcess::~ChildProcess() {
  // A program nobody waited for is ended first, or wait() could block for as long as it runs.
  // wait() is needed in either case to join the readers, since destroying a joinable std::thread
  // terminates the whole test process.
  if (!state_->waited) ::TerminateProcess(state_->process.value, 137);
  wait();
}

// Searches all output since the start, so text printed before the call counts. The wait also ends
// early when both pipes have closed, which is why the text is looked for once more to decide the
// result.
bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] {
    return state_->out.find(text) != std::string::npos || state_->closed == 2;
  }) && state_->out.find(text) != std::string::npos;
}

// Under errorsToOutput the error text arrives in `out`, so waitForOutput is the one to use there.
bool ChildProcess::waitForErrors(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] {
    return state_->err.find(text) != std::string::npos || state_->closed == 2;
  }) && state_->err.find(text) != std::string::npos;
}

long ChildProcess::pid() const { return static_cast<long>(::GetProcessId(state_->process.value)); }

// Stays 0 until wait() has taken the measurement.
long ChildProcess::peakMemoryKiB() const { return state_->peakKiB; }

// Does its work once and afterwards returns the kept status. Waiting for the process before
// joining cannot block on a full pipe, because the readers keep draining both.
int ChildProcess::wait() {
  if (!state_->waited) {
    ::WaitForSingleObject(state_->process.value, INFINITE);
    DWORD status = 0;
    ::GetExitCodeProcess(state_->process.value, &status);
    PROCESS_MEMORY_COUNTERS counters{};
    // The counters remain readable after exit while the handle is open, so this is the peak of the
    // whole run. Bytes become KiB: 5242880 gives 5120.
    if (::GetProcessMemoryInfo(state_->process.value, &counters, sizeof counters)) {
      state_->peakKiB = static_cast<long>(counters.PeakWorkingSetSize / 1024);
    }
    state_->status = static_cast<int>(status);
    state_->waited = true;
    // Once both are joined, `out` and `err` are complete. A join lasts until the last write handle
    // is gone, including one inherited by a program the child started.
    state_->outReader.join();
    state_->errReader.join();
  }
  return state_->status;
}

// Copied under the lock because a reader may be appending; before wait() it holds only what has
// come so far.
std::string ChildProcess::output() {
  std::lock_guard lock(state_->mutex);
  return state_->out;
}

std::string ChildProcess::errors() {
  std::lock_guard lock(state_->mutex);
  return state_->err;
}

}  // namespace quill::testing
