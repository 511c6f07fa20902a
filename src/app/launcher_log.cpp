/*
 * Cleans each line and appends it to one log file object, which is built on the first call and
 * shared by the later ones.
 */
#include "app/launcher_log.h"

#include "app/config.h"
#include "formats/control_characters.h"
#include "platform/log_file.h"
#include "platform/user_directories.h"

namespace quill {

void logToFile(std::string_view line) {
  static LogFile log(stateDirectory() / Config::installFolderName / "launcher.log");
  log.append(withoutControlCharacters(line));
}

}  // namespace quill
