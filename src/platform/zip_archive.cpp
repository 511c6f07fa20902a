#include "platform/zip_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string>
#include <type_traits>

#include "platform/c_handle.h"

namespace quill {
namespace {

using Reader = CHandle<archive, archive_read_free>;
using Writer = CHandle<archive, archive_write_free>;

[[noreturn]] void fail(archive* handle, const std::string& what) {
  const char* reason = archive_error_string(handle);
  throw ArchiveError(what + (reason != nullptr ? ": " + std::string(reason) : std::string()));
}

// File names as the system spells them: bytes, or on Windows UTF-16, where libarchive
// would read a narrow name in the code page, which cannot spell every name.
using NameChar = std::filesystem::path::value_type;

template <typename Char = NameChar>
int openArchive(archive* reader, const Char* name) {
  if constexpr (std::is_same_v<Char, wchar_t>) {
    return archive_read_open_filename_w(reader, name, 1 << 16);
  } else {
    return archive_read_open_filename(reader, name, 1 << 16);
  }
}

template <typename Char = NameChar>
const Char* entryName(archive_entry* entry) {
  if constexpr (std::is_same_v<Char, wchar_t>) {
    return archive_entry_pathname_w(entry);
  } else {
    return archive_entry_pathname(entry);
  }
}

template <typename Char = NameChar>
void setEntryName(archive_entry* entry, const Char* name) {
  if constexpr (std::is_same_v<Char, wchar_t>) {
    archive_entry_copy_pathname_w(entry, name);
  } else {
    archive_entry_set_pathname(entry, name);
  }
}

// Entry names are relative to the folder; libarchive would take them relative to the
// process's working directory, which other threads share, so each gets the folder in
// front. The folder is free of symbolic links, so the link check still covers only the
// entry's own components. A name with a root ("/x", and on Windows "C:x" or "\\x") is
// refused: the folder would not stand in front of it.
std::filesystem::path placed(const std::filesystem::path& folder, const NameChar* name) {
  if (name == nullptr || *name == 0) throw ArchiveError("an entry has no name");
  const std::filesystem::path entry(name);
  if (entry.has_root_path()) throw ArchiveError("absolute path in archive: " + entry.string());
  return folder / entry;
}

// libarchive reports a failed write (a full disk among them) as a warning and goes on;
// here any warning ends the unpacking.
void copyData(archive* reader, archive* writer, std::int64_t& budget) {
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int read = archive_read_data_block(reader, &block, &size, &offset);
    if (read == ARCHIVE_EOF) return;
    if (read != ARCHIVE_OK) fail(reader, "cannot read the archive");
    budget -= static_cast<std::int64_t>(size);
    if (budget < 0) throw ArchiveError("the archive unpacks to more than it may");
    if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) fail(writer, "cannot write");
  }
}

}  // namespace

void unpackZip(const std::filesystem::path& archivePath, const std::filesystem::path& folder,
               std::int64_t maxUnpackedBytes) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(folder, error);
  if (error) throw ArchiveError("cannot use " + folder.string() + ": " + error.message());

  const Reader reader(archive_read_new());
  const Writer writer(archive_write_disk_new());
  if (!reader || !writer) throw ArchiveError("out of memory");
  archive_read_support_format_zip(reader.get());
  // No ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS: every name gets the absolute folder in
  // front, so absolute names are refused here instead.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (openArchive(reader.get(), archivePath.c_str()) != ARCHIVE_OK) {
    fail(reader.get(), "cannot open " + archivePath.string());
  }

  std::int64_t budget = maxUnpackedBytes;
  for (;;) {
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next != ARCHIVE_OK) fail(reader.get(), "cannot read " + archivePath.string());
    setEntryName(entry, placed(target, entryName(entry)).c_str());
    // A hard link could name any file this process may write; a bundle never needs one.
    if (archive_entry_hardlink(entry) != nullptr) throw ArchiveError("hard link in archive");
    // What an entry announces is refused before anything of it is written.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > budget) {
      throw ArchiveError("the archive unpacks to more than it may");
    }
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) fail(writer.get(), "refused entry");
    copyData(reader.get(), writer.get(), budget);
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) fail(writer.get(), "cannot finish entry");
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) fail(writer.get(), "cannot finish unpacking");
}

}  // namespace quill
