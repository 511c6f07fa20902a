#include "platform/system_name.h"

#include <windows.h>

#include "platform/windows/system_function.h"

namespace quill {

// GetVersionExW gives the version a program's manifest lets it see; RtlGetVersion the
// system's own.
std::string operatingSystemName() {
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  const auto getVersion = reinterpret_cast<GetVersion>(systemFunction(L"ntdll.dll", "RtlGetVersion"));
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (getVersion == nullptr || getVersion(&version) != 0) return "Windows";
  return "Windows " + std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion) + "." +
         std::to_string(version.dwBuildNumber);
}

// The machine itself, not the one an emulator shows this program (an x86_64 program on
// an ARM64 machine is told of an x86_64 one by GetNativeSystemInfo).
std::string machineName() {
  using IsWow64Process2 = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
  const auto isWow64Process2 = reinterpret_cast<IsWow64Process2>(systemFunction(L"kernel32.dll", "IsWow64Process2"));
  USHORT process = 0;
  USHORT native = 0;
  if (isWow64Process2 != nullptr && isWow64Process2(::GetCurrentProcess(), &process, &native)) {
    if (native == IMAGE_FILE_MACHINE_AMD64) return "x86_64";
    if (native == IMAGE_FILE_MACHINE_ARM64) return "aarch64";
  }
  SYSTEM_INFO system{};
  ::GetNativeSystemInfo(&system);
  switch (system.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      return "x86_64";
    case PROCESSOR_ARCHITECTURE_ARM64:
      return "aarch64";
    case PROCESSOR_ARCHITECTURE_INTEL:
      return "i686";
    default:
      return "unknown";
  }
}

}  // namespace quill
