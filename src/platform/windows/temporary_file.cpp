#include "platform/temporary_file.h"

#include <system_error>

#include "platform/file_io.h"
#include "platform/root_folder.h"
#include "platform/windows/flush.h"
#include "platform/windows/handles.h"
#include "platform/windows/replace.h"
#include "platform/windows/temporary_names.h"

namespace quill {
namespace {

using win::handleOf;

}  // namespace

// Windows has no unnamed file: every one is named.
TemporaryFile::TemporaryFile(int folder, const std::string& prefix, const std::string& suffix, Naming)
    : folder_(duplicateFd(folder, prefix + suffix)) {
  win::CreatedFile created = win::createTemporary(handleOf(folder_.get()), prefix, suffix);
  name_ = std::move(created.name);
  fd_ = win::adopt(std::move(created.file), name_);
}

TemporaryFile::~TemporaryFile() {
  if (!committed_ && fd_) win::removeOpen(handleOf(fd_.get()), win::Busy::passOver);
}

void TemporaryFile::write(std::span<const std::uint8_t> bytes) {
  writeAll(fd_.get(), bytes, name_);
  size_ += static_cast<std::int64_t>(bytes.size());
}

void TemporaryFile::commit(int into, const std::string& name, Durability durability) {
  const HANDLE file = handleOf(fd_.get());
  // On disk before it takes its final name, so the name never holds a short file; a
  // cache's data is only handed to the disk, for the next whole flush to make durable.
  const std::error_code flushed = durability == Durability::durable ? win::flushWhole(file) : win::flushData(file);
  if (flushed && durability == Durability::durable) win::fail(flushed, "cannot flush " + name_);
  if (const std::error_code moved = win::moveOver(file, handleOf(into), win::wide(name))) {
    win::fail(moved, "cannot rename " + name_ + " to " + name);
  }
  committed_ = true;
}

void TemporaryFile::alsoName(int into, const std::string& name) { link(into, name); }

void TemporaryFile::link(int into, const std::string& name) {
  const HANDLE file = handleOf(fd_.get());
  const std::wstring wanted = win::wide(name);
  const std::error_code linked = win::linkOpen(file, handleOf(into), wanted);
  if (!linked) return;
  if (win::inUse(linked)) win::fail(linked, "cannot name " + name);
  // Something that a link cannot replace stands there (a folder): named beside it first,
  // then moved over it.
  const std::string beside = name + "." + win::randomName() + ".tmp";
  const std::error_code error = win::linkOpen(file, handleOf(into), win::wide(beside), win::Busy::passOver);
  if (error) win::fail(error, "cannot name " + name);
  try {
    renameReplacing(into, beside, into, name);
  } catch (...) {
    win::removeEntry(handleOf(into), win::wide(beside), {win::Busy::passOver});
    throw;
  }
}

}  // namespace quill
