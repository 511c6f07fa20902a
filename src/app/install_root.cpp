#include "app/install_root.h"

#include "app/arguments.h"
#include "app/config.h"
#include "platform/user_directories.h"
#include "platform/utf8_path.h"

namespace quill {

std::string expandTilde(const std::string& path) {
  if (path.empty() || path[0] != '~') return path;
  const std::size_t slash = path.find('/');
  const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
  if (user.empty()) return utf8Of(homeDirectory()) + rest;
  if (auto home = homeDirectoryOf(user)) return utf8Of(*home) + rest;
  return path;
}

std::filesystem::path installRootFrom(const std::optional<std::string>& installDir) {
  if (!installDir) return applicationSupportDirectory() / Config::installFolderName;
  // An empty value names the current directory, as any other relative path would.
  if (installDir->empty()) return std::filesystem::current_path();
  std::filesystem::path root = std::filesystem::absolute(pathFromUtf8(expandTilde(*installDir)));
  // "games/q/" names the same folder as "games/q"; logs show it without the slash.
  while (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
  return root;
}

std::filesystem::path installRoot() { return installRootFrom(arg("--install-dir")); }

}  // namespace quill
