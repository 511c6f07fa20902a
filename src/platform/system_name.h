#pragma once

#include <string>

namespace quill {

// The names a program gives of the system it runs on (in a User-Agent, say). Neither
// throws. Threads: any.

// The operating system's family name: "Linux". Windows: the family and the system's own
// version (RtlGetVersion, not the one a manifest lets a program see), as the User-Agent
// shows it: "Windows 10.0.22631"; "Windows" alone when the version cannot be read.
std::string operatingSystemName();

// The machine's hardware name as the system gives it ("x86_64", "aarch64"); "unknown"
// when it gives none. Windows: the machine's own, in the same names ("i686" for 32-bit
// x86), also when this program runs emulated (x86_64 on ARM64 gives "aarch64").
std::string machineName();

}  // namespace quill
