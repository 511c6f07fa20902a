#include "platform/executable_aside.h"

namespace quill {

// The bundle moves with the running executable in it: nothing to set aside.
RunningExecutableAside::RunningExecutableAside(const std::filesystem::path&) {}

RunningExecutableAside::~RunningExecutableAside() = default;

void removeSetAsideExecutables(const std::filesystem::path&) {}

}  // namespace quill
