#include "app/launcher_log.h"

#include "app/config.h"
#include "platform/user_directories.h"

namespace quill {

LogFile& launcherLog() {
  static LogFile log(stateDirectory() / Config::installFolderName / "launcher.log");
  return log;
}

}  // namespace quill
