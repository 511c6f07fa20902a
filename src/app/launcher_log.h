#pragma once

#include <string_view>

namespace quill {

// Appends a line to the log every run keeps for bug reports:
// $XDG_STATE_HOME/Quillmoor/launcher.log, else ~/.local/state/Quillmoor/launcher.log.
// Control characters are replaced; a log that cannot be written is skipped.
void logToFile(std::string_view line);

}  // namespace quill
