#pragma once

#include <string>

namespace quill {

// The names a program gives of the system it runs on (in a User-Agent, say). Neither
// throws. Threads: any.

// The operating system's family name: "Linux".
std::string operatingSystemName();

// The machine's hardware name as the system gives it ("x86_64", "aarch64"); "unknown"
// when it gives none.
std::string machineName();

}  // namespace quill
