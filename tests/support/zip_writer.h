/*
 * Builds ZIP archives in memory for tests, with libarchive doing the writing. A test lists its
 * entries as ZipEntry values, using the `link` and `directory` factories for what is not a plain
 * file, and zipOf turns the list into the archive's bytes in the same order. Nothing touches the
 * disk, and failures to open, add an entry or finish come out as std::runtime_error.
 */
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/c_handle.h"

namespace quill::testing {

struct ZipEntry {
  ZipEntry(std::string path, std::string bytes, int permissions = 0644)
      : name(std::move(path)), content(std::move(bytes)), mode(permissions) {}
  static ZipEntry link(std::string path, std::string target) {
    ZipEntry entry(std::move(path), "", 0777);
    entry.symlinkTarget = std::move(target);
    return entry;
  }
  static ZipEntry directory(std::string path) {
    ZipEntry entry(std::move(path), "", 0755);
    entry.folder = true;
    return entry;
  }

  std::string name;
  std::string content;
  int mode;
  std::string symlinkTarget;  // makes the entry a symbolic link
  bool folder = false;
};

// A ZIP archive of exactly these entries, names taken as they are (".." and absolute
// names included, which is the point for some tests).
inline std::string zipOf(const std::vector<ZipEntry>& entries) {
  // The writer fills this fixed 8 MiB block and keeps `used` up to date. Both are declared before
  // the writer, so they outlive it when a throw unwinds.
  std::string buffer(8 << 20, '\0');
  std::size_t used = 0;
  const CHandle<archive, archive_write_free> writer(archive_write_new());
  archive_write_set_format_zip(writer.get());
  if (archive_write_open_memory(writer.get(), buffer.data(), buffer.size(), &used) != ARCHIVE_OK) {
    throw std::runtime_error("cannot open zip writer");
  }
  for (const ZipEntry& item : entries) {
    const CHandle<archive_entry, archive_entry_free> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), item.name.c_str());
    archive_entry_set_perm(entry.get(), static_cast<mode_t>(item.mode));
    // A folder wins over a link target when an entry has both, and its content is not declared as
    // a size.
    if (item.folder) {
      archive_entry_set_filetype(entry.get(), AE_IFDIR);
    } else if (!item.symlinkTarget.empty()) {
      archive_entry_set_filetype(entry.get(), AE_IFLNK);
      archive_entry_set_symlink(entry.get(), item.symlinkTarget.c_str());
    } else {
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.content.size()));
    }
    if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) {
      throw std::runtime_error(std::string("cannot add ") + item.name + ": " + archive_error_string(writer.get()));
    }
    if (!item.content.empty()) archive_write_data(writer.get(), item.content.data(), item.content.size());
  }
  // Closing writes the ZIP's central directory, so `used` is final only after it and the buffer
  // may be trimmed only then.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) throw std::runtime_error("cannot finish zip");
  buffer.resize(used);
  return buffer;
}

}  // namespace quill::testing
