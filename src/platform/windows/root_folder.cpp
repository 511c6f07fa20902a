/*
 * Opens, creates, renames and removes entries beneath a folder that is held open. The root is
 * opened once by path; after that, work starts from its handle, and paths are walked from there
 * instead of being resolved afresh. For a change, placeOf first opens the folder that holds the
 * entry, and the change is then made by name within that handle. The free functions do the same
 * for a folder descriptor of the caller's.
 */
#include "platform/root_folder.h"

#include <system_error>

#include "platform/path_files.h"
#include "platform/windows/beneath.h"
#include "platform/windows/flush.h"
#include "platform/windows/handles.h"
#include "platform/windows/replace.h"

namespace quill {
namespace {

using win::handleOf;
using win::OwnedHandle;

// FILE_OPEN never creates, and FILE_DIRECTORY_FILE makes the open fail on anything but a
// directory.
constexpr win::Opening folderOpening{win::folderAccess, FILE_OPEN, FILE_DIRECTORY_FILE};

std::string shownBeneath(const std::filesystem::path& root, std::string_view relative) {
  return (root / win::wide(relative)).string();
}

// The folders of the path, made where missing; the path may lead through links.
void createFolders(const std::filesystem::path& folder) {
  const std::wstring path = win::longPath(folder);
  // The deepest folder is tried first, so an existing path costs one call. A file of that name
  // passes here too; openFolder refuses it afterwards.
  if (::CreateDirectoryW(path.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS) return;
  if (::GetLastError() != ERROR_PATH_NOT_FOUND || !folder.has_relative_path()) win::failLast("cannot create", folder);
  createFolders(folder.parent_path());
  // Another process may have made the folder in the meantime, which serves as well.
  if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    win::failLast("cannot create", folder);
  }
}

// The folder that holds `relative` beneath `folder` (a walk that follows no link), and
// the entry's own name in it.
struct Place {
  OwnedHandle opened;
  // Borrowed: either the caller's handle, with `opened` empty, or the one `opened` holds. It is
  // valid only while that owner lives.
  HANDLE folder = nullptr;
  std::wstring name;
};

// For "a/b/c" the folder a/b is opened and the name is "c"; for "c" alone the caller's folder
// serves. Callers must look at `error` before using the place, since on failure it is incomplete.
Place placeOf(HANDLE folder, std::string_view relative, std::error_code& error) {
  const auto [parent, name] = splitLast(relative);
  Place place;
  place.folder = folder;
  if (!parent.empty()) {
    place.opened = win::openNoLink(folder, parent, folderOpening, error);
    if (!place.opened) return place;
    place.folder = place.opened.get();
  }
  win::wide(name, place.name, error);
  return place;
}

}  // namespace

RootFolder::RootFolder(const std::filesystem::path& folder, bool create, Resolution resolution)
    : path_(folder), resolution_(resolution) {
  if (create) createFolders(folder);
  // Here links in the path are followed, so the root may be reached through one; the walks beneath
  // it are stricter.
  fd_ = openFolder(folder);
}

std::optional<UniqueFd> RootFolder::findFolder(std::string_view relative) const {
  std::error_code error;
  OwnedHandle folder = win::openNoLink(handleOf(fd_.get()), relative, folderOpening, error);
  // Any failure gives nothing, not just a missing folder, so callers cannot tell the reasons
  // apart.
  if (!folder) return std::nullopt;
  return win::adopt(std::move(folder), shownBeneath(path_, relative));
}

UniqueFd RootFolder::makeFolders(std::string_view relative) const {
  // Mostly the folders are there already: one walk opens them.
  if (auto existing = findFolder(relative)) return std::move(*existing);
  const std::string shown = shownBeneath(path_, relative);
  std::error_code error;
  // The empty name opens the root a second time, giving `current` a handle of its own that the
  // loop can replace without closing fd_.
  OwnedHandle current = win::openEntry(handleOf(fd_.get()), L"", folderOpening, error);
  if (!current) win::fail(error, "cannot open " + path_.string());
  std::string_view rest = relative;
  while (!rest.empty()) {
    const std::string_view component = win::nextName(rest);
    std::wstring name;
    // Each component must lead exactly one level down. The check comes as the walk reaches it, so
    // folders made for earlier components remain after a failure.
    if (component.empty() || component == "." || component == ".." || !win::wide(component, name, error)) {
      win::fail(std::make_error_code(std::errc::invalid_argument), "not a plain path: " + std::string(relative));
    }
    // Up to four opens with three removals between them, so that something which keeps putting a
    // link or file back cannot hold the loop forever.
    for (int attempt = 0;; ++attempt) {
      OwnedHandle next =
          win::openEntry(current.get(), name, {win::folderAccess, FILE_OPEN_IF, FILE_DIRECTORY_FILE}, error);
      if (next && !win::isLink(next.get())) {
        current = std::move(next);
        break;
      }
      if (attempt == 3) {
        win::fail(next ? std::make_error_code(std::errc::too_many_symbolic_link_levels) : error,
                  "cannot make the folder " + shown);
      }
      // ERROR_DIRECTORY says that something other than a folder has the name, which can be cleared
      // away; any other error is final.
      if (!next && error.value() != ERROR_DIRECTORY) win::fail(error, "cannot open " + shown);
      // A link, file or anything else where a folder must be: it goes, never followed.
      // (Should a folder have taken its place meanwhile, the open is tried again.)
      next.reset();
      // Not removeTree: a folder with entries that has appeared here refuses removal and is opened
      // on the next round. Other refusals also just lead to another try, except a file in use, for
      // which removeEntry has already waited.
      const std::error_code removed = win::removeEntry(current.get(), name);
      if (win::inUse(removed)) win::fail(removed, "cannot make the folder " + shown);
    }
  }
  return win::adopt(std::move(current), shown);
}

UniqueFd RootFolder::openRegular(std::string_view relative) const {
  const std::string shown = shownBeneath(path_, relative);
  std::error_code error;
  OwnedHandle file = win::openNoLink(handleOf(fd_.get()), relative, {GENERIC_READ}, error);
  if (!file) win::fail(error, "cannot open " + shown);
  // Asked of the open handle rather than the path, so the answer is about the very file that is
  // returned.
  const auto status = win::describe(file.get());
  if (!status) win::failLast("cannot examine", shown);
  if (!status->regular()) win::fail(std::make_error_code(std::errc::invalid_argument), "not a regular file: " + shown);
  return win::adopt(std::move(file), shown);
}

std::optional<FileStatus> RootFolder::status(std::string_view relative) const {
  if (relative.empty()) return statusOfOpen(fd_.get());
  std::error_code error;
  const OwnedHandle entry = win::openBeneath(handleOf(fd_.get()), relative, {FILE_READ_ATTRIBUTES}, error);
  if (!entry) return std::nullopt;
  return win::describe(entry.get());
}

void RootFolder::remove(std::string_view relative) const {
  // An empty name would stand for the folder itself in the calls below, and so remove the root.
  if (splitLast(relative).second.empty()) {
    win::fail(std::make_error_code(std::errc::invalid_argument), "cannot remove the root itself");
  }
  std::error_code error;
  const Place place = placeOf(handleOf(fd_.get()), relative, error);
  // Whatever stops the walk counts as nothing to remove, unlike in removeAt, which passes over
  // only a missing path.
  if (error) return;  // nothing beneath the root to remove
  if (const std::error_code removed = win::removeTree(place.folder, place.name)) {
    win::fail(removed, "cannot remove " + std::string(splitLast(relative).second));
  }
}

void renameReplacing(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
  const std::string shown = "cannot rename " + from + " to " + to;
  std::error_code error;
  const Place source = placeOf(handleOf(fromFolder), from, error);
  if (error) win::fail(error, shown);
  // Opened before the target is looked up; from here on the rename acts on this handle, whatever
  // happens to the old name.
  const OwnedHandle entry = win::openToMove(source.folder, source.name, error);
  if (!entry) win::fail(error, shown);
  const Place target = placeOf(handleOf(toFolder), to, error);
  if (error) win::fail(error, shown);
  // Its data reaches the disk before its new name does (only a hint where it cannot be
  // written: a read-only file).
  if (const auto status = win::describe(entry.get()); status && status->regular()) win::flushData(entry.get());
  // A folder where the file goes (left by another build, or by anything else) makes way.
  if (const std::error_code moved = win::moveOver(entry.get(), target.folder, target.name)) win::fail(moved, shown);
}

// A missing entry, a folder and a failed open all give nothing; use openAt where the reason
// matters.
std::optional<UniqueFd> openRegularAt(int folder, const std::string& name) {
  std::error_code error;
  OwnedHandle file = win::openNoLink(handleOf(folder), name, {GENERIC_READ}, error);
  if (!file) return std::nullopt;
  const auto status = win::describe(file.get());
  if (!status || !status->regular()) return std::nullopt;
  return win::adopt(std::move(file), name);
}

// Reports why an open failed, but does not check that the entry is a regular file.
UniqueFd openAt(int folder, const std::string& name, std::error_code& error) {
  OwnedHandle file = win::openNoLink(handleOf(folder), name, {GENERIC_READ}, error);
  if (!file) return {};
  return win::adopt(std::move(file), name);
}

void removeAt(int folder, const std::string& name) {
  std::error_code error;
  const Place place = placeOf(handleOf(folder), name, error);
  // A missing parent folder means the entry is gone already; other failures of the walk are
  // reported below.
  if (error.value() == ERROR_FILE_NOT_FOUND || error.value() == ERROR_PATH_NOT_FOUND) return;
  if (!error) error = win::removeTree(place.folder, place.name);
  if (error) win::fail(error, "cannot remove " + name);
}

}  // namespace quill
