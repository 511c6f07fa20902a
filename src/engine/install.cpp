#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <unordered_set>

#include "chunking/file_digest.h"
#include "engine/updater.h"
#include "formats/encode.h"
#include "platform/file_io.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// The entries below a folder at any depth, hidden ones included, as paths relative to
// it, with whether each is a folder. Read with readdir, whose entry types spare a stat
// per file; a link is never followed. A folder that cannot be read adds nothing.
struct WalkEntry {
  std::string relative;
  bool folder;
};

void walkInto(const std::string& top, const std::string& relative, std::vector<WalkEntry>& entries) {
  const std::string folder = relative.empty() ? top : top + "/" + relative;
  const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(folder.c_str()), &::closedir);
  if (!directory) return;
  while (const dirent* entry = ::readdir(directory.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = relative.empty() ? std::string(name) : relative + "/" + std::string(name);
    bool isFolder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      // A failed question counts as "not a folder".
      isFolder = ::lstat((top + "/" + path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    entries.push_back({path, isFolder});
    if (isFolder) walkInto(top, path, entries);
  }
}

// Removes every entry below `app` whose relative path is not one of `keep`, then the
// folders left empty, deepest first. Returns how many entries were removed.
std::int64_t sweepStrays(const fs::path& app, const std::unordered_set<std::string>& keep) {
  const std::string top = app.string();
  {
    const std::unique_ptr<DIR, int (*)(DIR*)> readable(::opendir(top.c_str()), &::closedir);
    if (!readable) return 0;  // the walk cannot start: nothing is swept
  }
  std::vector<WalkEntry> entries;
  walkInto(top, "", entries);

  std::int64_t removed = 0;
  std::vector<std::string> folders;
  for (WalkEntry& entry : entries) {
    if (entry.folder) {
      folders.push_back(top + "/" + entry.relative);
    } else if (!keep.contains(entry.relative)) {
      ::unlink((top + "/" + entry.relative).c_str());  // a failure still counts as removed
      ++removed;
    }
  }
  std::stable_sort(folders.begin(), folders.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  // rmdir removes only an empty folder, which is exactly the pruning rule.
  for (const std::string& folder : folders) ::rmdir(folder.c_str());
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
