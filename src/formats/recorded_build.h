#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "crypto/digest.h"
#include "crypto/sha256.h"
#include "formats/records.h"

namespace quill {

// What a run keeps of installed.json: every field of the recorded manifest but its files,
// a fingerprint of the files, and the highest build. All the files ever decide is whether
// a manifest is the recorded one, and those of a large game take tens of megabytes; the
// stamps are read apart, when the check spends them.
struct RecordedBuild {
  Manifest head;  // its files empty
  Digest files;   // filesFingerprint of the manifest's files
  std::optional<std::int64_t> highestBuild{};
  bool operator==(const RecordedBuild&) const = default;
};

// SHA-256 over every field of every file, in order, each field told apart from the next:
// equal for equal lists, and for different lists as unlikely as a digest collision.
class FilesFingerprint {
 public:
  void add(const ManifestFile& file);
  Digest finish();

 private:
  void addNumber(std::int64_t value);
  Sha256 digest_;
};
Digest filesFingerprint(const std::vector<ManifestFile>& files);

// `manifest` as a record keeps it.
RecordedBuild recordedBuildOf(const Manifest& manifest, std::optional<std::int64_t> highestBuild);

// Whether `manifest` is the one `record` was made from, files and all.
bool namesManifest(const RecordedBuild& record, const Manifest& manifest);

// The highest build `installed` names: its own or the highest recorded, whichever is more.
std::int64_t highestBuildOf(const RecordedBuild& installed);

}  // namespace quill
