#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <unordered_set>

#include "chunking/file_digest.h"
#include "engine/updater.h"
#include "formats/encode.h"
#include "platform/file_io.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// Removes every entry below `app` whose relative path is not one of `keep`, then the
// folders left empty, deepest first. Returns how many entries were removed.
std::int64_t sweepStrays(const fs::path& app, const std::unordered_set<std::string>& keep) {
  struct Entry {
    fs::path path;
    bool folder;
  };
  std::vector<Entry> entries;
  std::error_code error;
  fs::recursive_directory_iterator walk(app, error);
  if (error) return 0;
  for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
    if (error) break;
    std::error_code statusError;
    // A link to a folder is a link, not a folder: it is swept like a file.
    const bool folder = walk->symlink_status(statusError).type() == fs::file_type::directory;
    entries.push_back({walk->path(), folder && !statusError});
  }

  const std::string prefix = app.string() + "/";
  std::int64_t removed = 0;
  std::vector<fs::path> folders;
  for (const Entry& entry : entries) {
    if (entry.folder) {
      folders.push_back(entry.path);
      continue;
    }
    const std::string text = entry.path.string();
    if (keep.contains(text.substr(prefix.size()))) continue;
    std::error_code ignored;
    fs::remove(entry.path, ignored);
    ++removed;
  }
  std::stable_sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    return a.native().size() > b.native().size();
  });
  for (const fs::path& folder : folders) {
    std::error_code ignored;
    if (fs::is_empty(folder, ignored) && !ignored) fs::remove(folder, ignored);
  }
  return removed;
}

}  // namespace

void Updater::finish(const Manifest& manifest, Stamps stamps, const std::vector<ManifestFile>& applied) {
  const fs::path app = appDir(manifest);
  fs::create_directories(app);

  for (const ManifestFile& file : applied) {
    const fs::path destination = app / file.p;
    fs::create_directories(destination.parent_path());
    if (fs::symlink_status(destination).type() != fs::file_type::not_found) fs::remove_all(destination);
    fs::copy_file(stagedFiles() / file.h, destination);
    fs::permissions(destination, file.executable() ? fs::perms(0755) : fs::perms(0644), fs::perm_options::replace);
    struct stat info {};
    if (::lstat(destination.c_str(), &info) != 0) {
      throw std::system_error(errno, std::generic_category(), "cannot examine " + destination.string());
    }
    stamps.insert_or_assign(file.p, Stamp{file.h, file.s, mtime(info)});
  }

  std::unordered_set<std::string> keep;
  keep.reserve(manifest.files.size());
  for (const ManifestFile& file : manifest.files) keep.insert(file.p);
  if (const std::int64_t removed = sweepStrays(app, keep); removed > 0) {
    log("removed " + std::to_string(removed) + " files not in this build");
  }

  if (state && state->manifest.app != manifest.app) {
    const fs::path oldApp = appDir(state->manifest);
    std::error_code ignored;
    if (oldApp != app) fs::remove_all(oldApp, ignored);
  }

  InstalledState installed{manifest, std::move(stamps)};
  writeFileAtomically(stateURL(), encodeInstalledState(installed));
  state = std::move(installed);

  std::error_code ignored;
  fs::remove_all(stagingDir(), ignored);
}

}  // namespace quill
