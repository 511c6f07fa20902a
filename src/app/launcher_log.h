#pragma once

#include "platform/log_file.h"

namespace quill {

// The log every run appends to, for bug reports:
// $XDG_STATE_HOME/Quillmoor/launcher.log, else ~/.local/state/Quillmoor/launcher.log.
LogFile& launcherLog();

}  // namespace quill
