/*
 * Opens, creates, examines and removes things beneath one root folder without following links
 * below it. RootFolder keeps the root's descriptor in fd_ and resolves relative paths from it,
 * with openat2 where it can and name by name otherwise. The free functions take an open folder and
 * a single name. To examine or remove an entry, its parent is opened first and the name is then
 * used relative to that descriptor, so renaming the folders above in the meantime does not
 * redirect the work.
 */
#include "platform/root_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "platform/folder_entries.h"
#include "platform/path_files.h"

namespace quill {
namespace {

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Cuts the first name off rest: "a/b" gives "a" and leaves "b". A leading or doubled slash gives
// an empty name, which the callers reject.
std::string_view nextComponent(std::string_view& rest) {
  const std::size_t slash = rest.find('/');
  const std::string_view component = rest.substr(0, slash);
  rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  return component;
}

// Component by component, never through a link: for kernels without openat2.
int openByWalk(int folder, std::string_view relative, int flags, mode_t mode) {
  if (relative.empty()) return ::openat(folder, ".", flags | O_CLOEXEC, mode);
  // Owns the folder reached so far; the caller's descriptor is only borrowed through at.
  UniqueFd current;
  int at = folder;
  std::string_view rest = relative;
  for (;;) {
    const std::string component(nextComponent(rest));
    if (component.empty() || component == "." || component == "..") {
      errno = EINVAL;
      return -1;
    }
    // Only the last name gets the caller's flags and mode; those before it must open as folders.
    if (rest.empty()) return ::openat(at, component.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    // openat runs before reset closes the previous folder, so at is still open when it is used.
    current.reset(::openat(at, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!current) return -1;
    at = current.get();
  }
}

// openat beneath `folder`, never through a link; -1 with errno set on failure.
int openBeneath(int folder, std::string_view relative, int flags, RootFolder::Resolution resolution, mode_t mode = 0) {
  if (resolution == RootFolder::Resolution::openat2) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // openat2 refuses a mode when nothing is to be created.
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const std::string path = relative.empty() ? std::string(".") : std::string(relative);
    const long fd = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // Old kernels know no openat2; some sandboxes refuse calls they do not know; and a
    // path longer than the kernel takes whole can still be walked one name at a time.
    if (errno != ENOSYS && errno != EPERM && errno != ENAMETOOLONG) return -1;
  }
  return openByWalk(folder, relative, flags, mode);
}

}  // namespace

RootFolder::RootFolder(const std::filesystem::path& folder, bool create, Resolution resolution)
    : path_(folder), resolution_(resolution) {
  if (create) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) fail(error.value(), "cannot create " + folder.string());
  }
  // Links in the root's own path are followed; the ban on them holds only beneath it.
  fd_ = openFolder(folder);
}

std::optional<UniqueFd> RootFolder::findFolder(std::string_view relative) const {
  UniqueFd folder(openBeneath(fd_.get(), relative, O_RDONLY | O_DIRECTORY, resolution_));
  if (!folder) return std::nullopt;
  return folder;
}

UniqueFd RootFolder::makeFolders(std::string_view relative) const {
  // Mostly the folders are there already: one call opens them.
  if (auto existing = findFolder(relative)) return std::move(*existing);
  // Opening "." gives a descriptor that can be closed on the way down while fd_ stays open.
  UniqueFd current(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current) fail(errno, "cannot open " + path_.string());
  std::string_view rest = relative;
  while (!rest.empty()) {
    const std::string component(nextComponent(rest));
    if (component.empty() || component == "." || component == "..")
      fail(EINVAL, "not a plain path: " + std::string(relative));
    // Each round opens the name or repairs what stopped it. With a file in the way, round 0
    // unlinks it, round 1 makes the folder and round 2 opens it. After three repairs the fourth
    // failed open throws, so interference from another process cannot keep the loop going forever.
    for (int attempt = 0;; ++attempt) {
      UniqueFd next(::openat(current.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next) {
        current = std::move(next);
        break;
      }
      const int error = errno;
      if (attempt == 3) fail(error, "cannot make the folder " + (path_ / relative).string());
      if (error == ENOENT) {
        // EEXIST means that someone else made it first; the next round opens it.
        if (::mkdirat(current.get(), component.c_str(), 0755) != 0 && errno != EEXIST) {
          fail(errno, "cannot make the folder " + (path_ / relative).string());
        }
      } else if (error == ELOOP || error == ENOTDIR) {
        // A link, file or anything else where a folder must be: it goes, never followed.
        // (Should a folder have taken its place meanwhile, unlink fails and the open is tried again.)
        ::unlinkat(current.get(), component.c_str(), 0);
      } else {
        fail(error, "cannot open " + (path_ / relative).string());
      }
    }
  }
  return current;
}

UniqueFd RootFolder::openRegular(std::string_view relative) const {
  // O_NONBLOCK keeps a FIFO from blocking the open. The type is then checked on the descriptor, so
  // the file checked is the file returned.
  UniqueFd file(openBeneath(fd_.get(), relative, O_RDONLY | O_NONBLOCK, resolution_));
  if (!file) fail(errno, "cannot open " + (path_ / relative).string());
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) fail(errno, "cannot examine " + (path_ / relative).string());
  if (!S_ISREG(info.st_mode)) fail(EINVAL, "not a regular file: " + (path_ / relative).string());
  return file;
}

// The last name is examined from its parent and not opened, so a link there is reported as a link.
std::optional<FileStatus> RootFolder::status(std::string_view relative) const {
  if (relative.empty()) return statusOfOpen(fd_.get());
  const auto [folder, name] = splitLast(relative);
  const auto opened = findFolder(folder);
  if (!opened) return std::nullopt;
  return statusAt(opened->get(), std::string(name));
}

void RootFolder::remove(std::string_view relative) const {
  const auto [folder, name] = splitLast(relative);
  if (name.empty()) fail(EINVAL, "cannot remove the root itself");
  const auto opened = findFolder(folder);
  if (!opened) return;  // nothing beneath the root to remove
  removeAt(opened->get(), std::string(name));
}

// The first rename replaces a file in one step. When a folder is in the way it takes two, removal
// and a second rename, and the target name is missing in between.
void renameReplacing(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
  if (::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0) return;
  // A folder where the file goes (left by another build, or by anything else) makes way.
  if (errno != EISDIR && errno != ENOTEMPTY && errno != EEXIST) fail(errno, "cannot rename " + from + " to " + to);
  removeAt(toFolder, to);
  if (::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) != 0)
    fail(errno, "cannot rename " + from + " to " + to);
}

std::optional<UniqueFd> openRegularAt(int folder, const std::string& name) {
  UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return std::nullopt;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return file;
}

// Unlike openRegularAt, this reports why it failed, accepts other kinds than regular files and may
// wait on a FIFO.
UniqueFd openAt(int folder, const std::string& name, std::error_code& error) {
  UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file) {
    error.clear();
  } else {
    error.assign(errno, std::generic_category());
  }
  return file;
}

void removeAt(int folder, const std::string& name) {
  if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return;
  // unlinkat reports a folder as EISDIR on Linux, while POSIX names EPERM.
  if (errno != EISDIR && errno != EPERM) fail(errno, "cannot remove " + name);
  const UniqueFd inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!inner) fail(errno, "cannot open " + name);
  // A folder made read-only (by an unpacked archive, say) must still be emptied.
  ::fchmod(inner.get(), 0700);
  // The names are all read before the first removal, so deleting does not disturb the listing.
  for (const FolderEntry& entry : folderEntries(inner.get())) removeAt(inner.get(), entry.name);
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) fail(errno, "cannot remove " + name);
}

}  // namespace quill
