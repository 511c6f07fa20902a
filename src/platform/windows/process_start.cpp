/*
 * Starts child processes with chosen arguments, environment and standard streams. SharedStreams
 * makes inheritable copies of the standard handles; startProcess passes them on through a
 * HandleList, which limits inheritance to exactly those. The SharedStreams object must live until
 * startProcess returns, as ProcessStart only points to it.
 */
#include "platform/windows/process_start.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <system_error>

#include "platform/windows/command_line.h"

namespace quill {
namespace {

constexpr DWORD standardHandles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

// "A=1\0B=2\0\0": the block CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT.
std::wstring environmentBlock(const std::vector<std::string>& variables) {
  std::wstring block;
  for (const auto& variable : variables) block += win::wide(variable) + L'\0';
  // A block ends in two zeros even when it holds no variable; otherwise the last variable's own
  // zero is the first of them.
  if (variables.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// The attribute that hands a child only the handles named, and none of the other
// inheritable ones another thread may hold open at the same moment.
class HandleList {
 public:
  explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    // The first call is meant to fail: it only reports the size that the list needs.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size))
      throw std::system_error(win::lastError(), "cannot list handles");
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      ::DeleteProcThreadAttributeList(list_);
      throw std::system_error(win::lastError(), "cannot list handles");
    }
  }
  ~HandleList() { ::DeleteProcThreadAttributeList(list_); }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  // The attribute list keeps a pointer to this array, not a copy, so the array must stay in place
  // as long as the list does. That is also why the class cannot be copied.
  std::vector<HANDLE> handles_;
  std::unique_ptr<char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Leaves out empty streams and repeats, keeping the order: {A, none, A} gives {A}.
std::vector<HANDLE> distinctHandles(const std::array<void*, 3>& streams) {
  std::vector<HANDLE> handles;
  for (void* handle : streams) {
    if (handle != nullptr && std::find(handles.begin(), handles.end(), handle) == handles.end()) {
      handles.push_back(handle);
    }
  }
  return handles;
}

}  // namespace

SharedStreams::SharedStreams(bool consolesToo) {
  const HANDLE process = ::GetCurrentProcess();
  for (std::size_t i = 0; i < handles_.size(); ++i) {
    const HANDLE own = ::GetStdHandle(standardHandles[i]);
    // No handle at all is null, a failed call is INVALID_HANDLE_VALUE; either way the stream stays
    // empty.
    if (own == nullptr || own == INVALID_HANDLE_VALUE) continue;
    // Consoles are character devices, but so is NUL, which is left out along with them.
    if (!consolesToo && ::GetFileType(own) == FILE_TYPE_CHAR) continue;
    HANDLE copy = nullptr;
    if (::DuplicateHandle(process, own, process, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) handles_[i].reset(copy);
  }
}

win::OwnedHandle startProcess(const ProcessStart& start) {
  const std::string shown = win::narrow(start.program.native());
  std::vector<std::string> argv{shown};
  argv.insert(argv.end(), start.arguments.begin(), start.arguments.end());
  // Not const: CreateProcessW may write into the command line it is given.
  std::wstring line = commandLineOf(argv);
  std::wstring block = start.environment ? environmentBlock(*start.environment) : std::wstring();

  STARTUPINFOEXW info{};
  // The plain size holds unless a handle list is attached below; size and
  // EXTENDED_STARTUPINFO_PRESENT must change together.
  info.StartupInfo.cb = sizeof info.StartupInfo;
  DWORD flags = start.flags | CREATE_UNICODE_ENVIRONMENT;
  // Declared out here because the list must outlive the block that fills it, up to the
  // CreateProcessW call.
  std::optional<HandleList> inherited;
  if (start.streams != nullptr) {
    const auto streams = start.streams->handles();
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = streams[0];
    info.StartupInfo.hStdOutput = streams[1];
    info.StartupInfo.hStdError = streams[2];
    // With all three streams empty there is no list, and the child inherits no handles.
    if (const auto handles = distinctHandles(streams); !handles.empty()) {
      inherited.emplace(handles);
      info.StartupInfo.cb = sizeof info;
      info.lpAttributeList = inherited->get();
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
  }
  PROCESS_INFORMATION process{};
  // A handle list works only with inheritance switched on. A null environment passes on this
  // process's own, while an empty list of variables gives the child an empty one.
  if (!::CreateProcessW(start.program.c_str(), line.data(), nullptr, nullptr, inherited ? TRUE : FALSE, flags,
                        start.environment ? block.data() : nullptr, nullptr, &info.StartupInfo, &process)) {
    throw std::system_error(win::lastError(), "cannot start " + shown);
  }
  ::CloseHandle(process.hThread);
  return win::OwnedHandle(process.hProcess);
}

int exitStatusOf(unsigned long code) {
  // Tested before the cast, which makes codes above INT_MAX negative: 0xC0000005 becomes
  // -1073741819.
  if (code == static_cast<unsigned long>(STATUS_CONTROL_C_EXIT)) return 130;
  return static_cast<int>(code);
}

}  // namespace quill
