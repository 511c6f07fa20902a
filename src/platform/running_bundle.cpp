/*
 * Judges by path names alone, without touching the disk: /a/X.app/Contents/MacOS/x gives /a/X.app,
 * while /a/MacOS/x, with no Contents above, gives /a/MacOS.
 */
#include "platform/running_bundle.h"

namespace quill {

std::filesystem::path bundleOf(const std::filesystem::path& executable) {
  const std::filesystem::path folder = executable.parent_path();
  const std::filesystem::path contents = folder.parent_path();
  if (folder.filename() == "MacOS" && contents.filename() == "Contents" &&
      contents.parent_path().extension() == ".app") {
    return contents.parent_path();
  }
  return folder;
}

}  // namespace quill
