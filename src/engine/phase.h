#pragma once

#include <optional>
#include <string_view>

namespace quill {

// The phases of an update run and of the window, in declaration order.
enum class Phase { checking, downloading, installing, ready, offline, failed, launching, selfUpdating };

// The phase's name, which is also how it is printed.
std::string_view rawText(Phase phase);

// Exact, case-sensitive match of one of the names; anything else yields nothing.
std::optional<Phase> phaseFromRawText(std::string_view text);

}  // namespace quill
