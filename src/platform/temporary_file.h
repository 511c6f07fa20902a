#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/unique_fd.h"

namespace quill {

// A new file under an unpredictable name, "<prefix><random><suffix>", in an open
// folder, made with O_CREAT | O_EXCL | O_NOFOLLOW: never an existing file, link or hard
// link. It is open for reading too, for files that are read back as they are built. `commit` renames it to its final
// name (whatever stands there, a link included, is replaced, not followed), its bytes made durable first unless it is
// only a cache; until then the destructor removes it, so a failure leaves nothing behind. Throws std::system_error.
//
// On Windows the file is made with FILE_CREATE through the folder's handle (never an
// existing entry or link), its random part from BCryptGenRandom, and renamed at `commit`
// through its own handle as renameReplacing (root_folder.h) renames: a durable file is
// flushed whole first (FlushFileBuffers), a cache's data only handed to the disk. No
// file is unnamed there, and no mode is set.
class TemporaryFile {
 public:
  // A cache file's bytes are checked before every later use, so a power cut that
  // leaves it short or zeroed costs a download, never a wrong byte: no fsync.
  enum class Durability { durable, cache };
  // An unnamed file (O_TMPFILE) has no entry in the folder until it is committed, when
  // it is linked under its final name: one change to the folder instead of three, which
  // counts in a folder of many files, and nothing is left behind by a kill. Where the
  // file system or the system cannot make one, the file is named as above.
  enum class Naming { named, unnamedWherePossible };

  TemporaryFile(int folder, const std::string& prefix, const std::string& suffix, Naming naming = Naming::named);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  void write(std::span<const std::uint8_t> bytes);
  // Asks the kernel to start writing the bytes to disk as they come, and the rest as a
  // cache file is committed, so that a later fsync or sync finds little left to do; for
  // a file that is to be kept.
  void writeBackEarly() { writeBackEarly_ = true; }
  // Permission bits the file gets before it is committed (0644 unless set).
  void setMode(unsigned mode) { mode_ = mode; }
  // fsync (unless a cache), then rename to `name` in the folder `into`; a folder
  // standing there is removed first.
  void commit(int into, const std::string& name, Durability durability = Durability::durable);
  // Gives the file a further name, `name` in the folder `into` (a file or link standing
  // there is replaced, not followed), while it stays temporary: it is still written,
  // committed or dropped as before, and the further name stays when it is dropped. Its
  // bytes are a cache there: no fsync. On Windows a hard link of FileLinkInformation.
  void alsoName(int into, const std::string& name);

  int fd() const { return fd_.get(); }
  // The name it has until it is committed ("<prefix><suffix>" for an unnamed file, in
  // messages only).
  const std::string& name() const { return name_; }
  std::int64_t size() const { return size_; }

 private:
  // Links the file under `name` in `into`, replacing what stands there.
  void link(int into, const std::string& name);

  UniqueFd folder_;
  std::string name_;
  UniqueFd fd_;
  std::int64_t size_ = 0;
  unsigned mode_ = 0644;
  bool writeBackEarly_ = false;
  std::int64_t writtenBack_ = 0;  // bytes before this have been handed to writeback
  bool unnamed_ = false;
  bool committed_ = false;
};

}  // namespace quill
