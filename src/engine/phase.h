#pragma once

#include <string_view>

namespace quill {

// The phases of an update run and of the window, in declaration order.
enum class Phase { checking, downloading, installing, ready, offline, failed, launching, selfUpdating };

// The phase's name, which is also how it is printed.
std::string_view rawText(Phase phase);

}  // namespace quill
