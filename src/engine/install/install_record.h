#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "formats/file_stamps.h"
#include "formats/recorded_build.h"
#include "formats/records.h"
#include "platform/root_folder.h"

namespace quill {

// The record of what is installed beneath a root, installed.json, as read: held as a
// RecordedBuild; its stamps are read from the file again when a check is about to spend
// them (a game of many files has a lot of them). Writing it is the Installer's, which
// hands over what it wrote.
//
// Promises: until `read`, and after a read that finds installed.json missing,
// unreadable or malformed, there is no record: the game counts as not installed.
// Errors: only `readStamps` and `readManifest` throw (what reading or decoding the file throws).
// Threads: one thread at a time per object; the root folder may be shared.
class InstallRecord {
 public:
  explicit InstallRecord(const RootFolder& root) : root_(root) {}

  // Reads installed.json, in pieces: the record of a game of many files is large.
  void read();
  // Takes `written` as the record: the caller has just replaced installed.json with it.
  void replaced(RecordedBuild written) { build_ = std::move(written); }

  // The record as last read or written; nothing when the game counts as not installed.
  const std::optional<RecordedBuild>& build() const { return build_; }
  // Whether the record names exactly `manifest`.
  bool names(const Manifest& manifest) const { return build_ && namesManifest(*build_, manifest); }
  // The record's stamps of `files` (a table of them), read from installed.json now; none
  // without a record.
  FileStamps readStamps(const std::vector<ManifestFile>& files) const;
  // The recorded manifest with its files, read from installed.json now; nothing
  // without a record.
  std::optional<Manifest> readManifest() const;
  // The installed game application, when the record names one whose Contents/MacOS
  // holds anything and no install is half done (staging holds no journal).
  std::optional<std::filesystem::path> installedApp() const;

 private:
  const RootFolder& root_;
  std::optional<RecordedBuild> build_;
};

}  // namespace quill
