#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_set>

#include "chunking/file_digest.h"
#include "engine/launcher_error.h"
#include "engine/updater.h"
#include "formats/decode.h"
#include "formats/encode.h"
#include "platform/file_io.h"
#include "platform/folder_entries.h"
#include "platform/temporary_file.h"
#include "texts/texts.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Copies a whole open file into another, in the kernel.
void copyContent(int from, int to, std::int64_t size, const std::string& name) {
  std::int64_t done = 0;
  while (done < size) {
    const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, static_cast<std::size_t>(size - done), 0);
    if (copied < 0) {
      if (errno == EINTR) continue;
      fail("cannot copy " + name);
    }
    if (copied == 0) {
      errno = EIO;
      fail("staged file shorter than its size: " + name);
    }
    done += copied;
  }
}

// Removes every entry below an open folder whose relative path is not one of `keep`
// (links, FIFOs and devices included: nothing is followed), then the folders left
// empty. Returns how many entries were removed.
std::int64_t sweepStrays(int folder, const std::string& relative, const std::unordered_set<std::string>& keep) {
  std::int64_t removed = 0;
  for (const FolderEntry& entry : folderEntries(folder)) {
    const std::string path = relative.empty() ? entry.name : relative + "/" + entry.name;
    if (entry.folder) {
      const UniqueFd inner(::openat(folder, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (inner) removed += sweepStrays(inner.get(), path, keep);
      // rmdir removes only an empty folder, which is exactly the pruning rule.
      ::unlinkat(folder, entry.name.c_str(), AT_REMOVEDIR);
    } else if (!keep.contains(path)) {
      ::unlinkat(folder, entry.name.c_str(), 0);  // a failure still counts as removed
      ++removed;
    }
  }
  return removed;
}

// Fails before anything changes when the folder's file system lacks room for `bytes`.
void ensureRoom(int folder, std::int64_t bytes) {
  struct statvfs space {};
  if (::fstatvfs(folder, &space) != 0) return;  // cannot tell: the copies will say
  const auto available = static_cast<std::int64_t>(space.f_bavail) * static_cast<std::int64_t>(space.f_frsize);
  if (bytes > available) {
    throw LauncherError("not enough disk space: " + L.mb(bytes) + " needed, " + L.mb(available) + " free");
  }
}

// Writes the manifest being installed into staging, durably, before the game changes.
void noteInstall(const RootFolder& folders, const Manifest& manifest) {
  const UniqueFd staging = folders.makeFolders("staging");
  TemporaryFile journal(staging.get(), "install.", ".tmp");
  const std::string text = encodeManifest(manifest);
  journal.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  journal.commit(staging.get(), "install.json");
  if (::fsync(staging.get()) != 0) fail("cannot flush " + (folders.path() / "staging").string());
}

}  // namespace

void Updater::resumeInstall() {
  std::optional<Manifest> cut;
  try {
    const UniqueFd journal = rootFolder().openRegular(installJournalName);
    cut = decodeManifest(readAll(journal.get(), root / installJournalName));
  } catch (const std::exception&) {
    return;  // no install was cut short (or its note is unreadable: the run starts afresh)
  }
  try {
    auto [todo, stamps] = check(*cut);
    for (const ManifestFile& file : todo) {
      if (!isStaged(file)) throw LauncherError(file.p + ": not staged");
    }
    log("completing the install of build " + std::to_string(cut->build) + " that was cut short");
    finish(*cut, std::move(stamps), todo);
  } catch (const std::exception& error) {
    log(std::string("could not complete the install that was cut short: ") + error.what());
  }
}

void Updater::finish(const Manifest& manifest, Stamps stamps, const std::vector<ManifestFile>& applied) {
  const std::string app = appName(manifest);
  const RootFolder& folders = rootFolder();
  // A link where the application folder should be is replaced by a real folder here.
  const UniqueFd appFolder = folders.makeFolders(app);
  if (!applied.empty()) {
    std::int64_t needed = 0;
    for (const ManifestFile& file : applied) needed += file.s;
    ensureRoom(appFolder.get(), needed);
    noteInstall(folders, manifest);
  }

  // Each file is copied to a new file beside its place and renamed over it: the old
  // file's inode is never written, and the name holds one whole file at every moment.
  std::string openedName = "\n";
  UniqueFd destination;
  for (const ManifestFile& file : applied) {
    const auto [folderName, fileName] = splitLast(file.p);
    if (folderName != openedName) {
      openedName = folderName;
      destination = folders.makeFolders(app + "/" + std::string(folderName));
    }
    const std::string name(fileName);
    const UniqueFd staged = folders.openRegular(std::string(stagedFilesName) + "/" + file.h);
    TemporaryFile copy(destination.get(), "." + name + ".", ".part");
    copyContent(staged.get(), copy.fd(), file.s, file.p);
    copy.setMode(file.executable() ? 0755 : 0644);
    // A folder where the file goes (a folder in the last build) makes way for it.
    if (const auto there = statusAt(destination.get(), name); there && S_ISDIR(there->st_mode)) {
      removeAt(destination.get(), name);
    }
    copy.commit(destination.get(), name);
    struct stat info {};
    if (::fstat(copy.fd(), &info) != 0) fail("cannot examine " + (root / app / file.p).string());
    stamps.insert_or_assign(file.p, Stamp{file.h, file.s, mtime(info)});
  }

  std::unordered_set<std::string> keep;
  keep.reserve(manifest.files.size());
  for (const ManifestFile& file : manifest.files) keep.insert(file.p);
  if (const std::int64_t removed = sweepStrays(appFolder.get(), "", keep); removed > 0) {
    log("removed " + std::to_string(removed) + " files not in this build");
  }

  if (state) {
    const std::string oldApp = appName(state->manifest);
    if (oldApp != app) folders.remove(oldApp);
  }

  InstalledState installed{manifest, std::move(stamps)};
  writeFileAtomically(stateURL(), encodeInstalledState(installed));
  state = std::move(installed);

  try {
    folders.remove("staging");
  } catch (const std::system_error&) {
    // What stays is cleared by the next install.
  }
}

}  // namespace quill
