#include "platform/run_program.h"

#include <windows.h>

#include <atomic>
#include <system_error>

#include "platform/windows/handles.h"
#include "platform/windows/process_start.h"

namespace quill {
namespace {

DWORD exitCodeOf(HANDLE process) {
  DWORD code = 0;
  ::GetExitCodeProcess(process, &code);
  return code;
}

// The child's end of its output: a named pipe's client, inheritable, whose server end we
// read overlapped, so that a read can wait with a time-out as poll does.
struct OutputPipe {
  win::OwnedHandle ours;
  win::OwnedHandle theirs;
  win::OwnedHandle readDone;
};

std::optional<OutputPipe> makeOutputPipe() {
  static std::atomic<unsigned> made{0};
  const std::wstring name = L"\\\\.\\pipe\\quill-output-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(made.fetch_add(1)) + L"-" + std::to_wstring(::GetTickCount64());
  OutputPipe pipe;
  pipe.ours = win::own(
      ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0, nullptr));
  if (!pipe.ours) return std::nullopt;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  pipe.theirs = win::own(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!pipe.theirs) return std::nullopt;
  pipe.readDone.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!pipe.readDone) return std::nullopt;
  return pipe;
}

win::OwnedHandle nullDevice() {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  return win::own(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                0, nullptr));
}

// Reads the pipe to its end or the deadline; false when the deadline came first. What
// goes past the limit is read and dropped, so that the program is not blocked.
bool readUntil(const OutputPipe& pipe, std::chrono::steady_clock::time_point deadline, std::size_t maxBytes,
               std::string& output) {
  char buffer[4096];
  for (;;) {
    OVERLAPPED read{};
    read.hEvent = pipe.readDone.get();
    DWORD got = 0;
    if (!::ReadFile(pipe.ours.get(), buffer, sizeof buffer, &got, &read)) {
      if (::GetLastError() != ERROR_IO_PENDING) return true;  // the pipe is broken: the output has ended
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const DWORD wait = left.count() <= 0 ? 0 : static_cast<DWORD>(left.count());
      if (::WaitForSingleObject(read.hEvent, wait) != WAIT_OBJECT_0) {
        ::CancelIoEx(pipe.ours.get(), &read);
        ::GetOverlappedResult(pipe.ours.get(), &read, &got, TRUE);
        return false;
      }
      if (!::GetOverlappedResult(pipe.ours.get(), &read, &got, FALSE)) return true;
    }
    if (output.size() < maxBytes) output.append(buffer, got);
  }
}

}  // namespace

int runAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const std::optional<std::vector<std::string>>& environment) {
  const SharedStreams streams;
  const win::OwnedHandle child = startProcess({program, arguments, environment, 0, &streams});
  if (::WaitForSingleObject(child.get(), INFINITE) != WAIT_OBJECT_0) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            "cannot wait for " + win::narrow(program.native()));
  }
  return exitStatusOf(exitCodeOf(child.get()));
}

// No signal reaps a Windows child unseen: its handle keeps its exit code.
void restoreChildWaiting() {}

std::optional<std::string> outputOf(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                    const OutputLimits& limits) {
  try {
    std::optional<OutputPipe> pipe = makeOutputPipe();
    if (!pipe) return std::nullopt;
    SharedStreams streams;
    streams.replace(1, std::move(pipe->theirs));
    if (!limits.showErrors) streams.replace(2, nullDevice());
    const auto deadline = std::chrono::steady_clock::now() + limits.time;
    const win::OwnedHandle child = [&] {
      // Our copy of the child's end goes once it has its own, so that its end is the pipe's end.
      const SharedStreams given = std::move(streams);
      return startProcess({program, arguments, std::nullopt, 0, &given});
    }();
    std::string output;
    const bool inTime = readUntil(*pipe, deadline, limits.maxBytes, output);
    if (!inTime) ::TerminateProcess(child.get(), 1);
    ::WaitForSingleObject(child.get(), INFINITE);
    if (!inTime || exitCodeOf(child.get()) != 0) return std::nullopt;
    return output;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

std::vector<std::string> environmentWith(const std::string& name, const std::string& value) {
  // Windows matches a variable's name without regard to case.
  // A name that is not UTF-8 is no name of the system's block: nothing there to replace.
  std::wstring prefix;
  std::error_code notText;
  if (!win::wide(name + "=", prefix, notText)) prefix.clear();
  std::vector<std::string> variables;
  const LPWCH block = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0'; entry += ::lstrlenW(entry) + 1) {
    const std::wstring_view variable(entry);
    const bool same = !prefix.empty() && variable.size() >= prefix.size() &&
                      ::CompareStringOrdinal(variable.data(), static_cast<int>(prefix.size()), prefix.data(),
                                             static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
    if (!same) variables.push_back(win::narrow(variable));
  }
  if (block != nullptr) ::FreeEnvironmentStringsW(block);
  variables.push_back(name + "=" + value);
  return variables;
}

}  // namespace quill
