#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/root_folder.h"
#include "platform/unique_fd.h"

namespace quill {

// Files of one folder follow each other in a sorted manifest: each subfolder of the
// application folder `app` is opened once, beneath the root and through no link, and its
// files are looked at from there. Nothing when the folder is missing or reached only
// through a link. Threads: one at a time.
class FolderCursor {
 public:
  FolderCursor(const RootFolder& root, std::string app) : root_(root), app_(std::move(app)) {}

  const std::optional<UniqueFd>& at(std::string_view name) {
    if (name != openedName_) {
      openedName_ = name;
      folder_ = root_.findFolder(app_ + (name.empty() ? "" : "/") + std::string(name));
    }
    return folder_;
  }

 private:
  const RootFolder& root_;
  const std::string app_;
  std::string openedName_ = "\n";  // no folder has this name
  std::optional<UniqueFd> folder_;
};

}  // namespace quill
