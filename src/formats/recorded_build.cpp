/*
 * Reduces a manifest to a small record, its head fields beside one SHA-256 digest of the file
 * list, and later tells whether a manifest matches such a record. Recording and comparing both go
 * through headOf and filesFingerprint, so the two sides are built alike. The order of files, and
 * of fields within a file, is part of the digest.
 */
#include "formats/recorded_build.h"

#include <algorithm>

namespace quill {
namespace {

// A manifest's fields but its files; kept in step with Manifest.
Manifest headOf(const Manifest& manifest) {
  Manifest head{manifest.version, manifest.build, manifest.protocolVersion, manifest.app, manifest.min_launcher, {},
                manifest.launcher};
  head.rollback = manifest.rollback;
  head.expires = manifest.expires;
  return head;
}

}  // namespace

void FilesFingerprint::addNumber(std::int64_t value) {
  std::uint8_t bytes[8];
  // Least significant byte first, whatever the machine's own order; -1 becomes eight 0xFF bytes.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
  digest_.update(bytes);
}

void FilesFingerprint::add(const ManifestFile& file) {
  // The length goes first, so the path's bytes cannot run into the field after it.
  addNumber(std::ssize(file.p));
  digest_.update({reinterpret_cast<const std::uint8_t*>(file.p.data()), file.p.size()});
  addNumber(file.s);
  // The digest's text, capitals included: a record compares digests as text.
  const std::array<char, 64> h = file.h.text();
  digest_.update({reinterpret_cast<const std::uint8_t*>(h.data()), h.size()});
  // Absent, false and true give 0, 1 and 2, as ManifestFile's equality tells them apart too.
  addNumber(file.x ? (*file.x ? 2 : 1) : 0);
  // Likewise -1 for no list, 0 for an empty one.
  addNumber(file.c ? std::ssize(*file.c) : -1);
  if (!file.c) return;
  for (const Chunk& chunk : *file.c) {
    const std::array<char, 64> text = chunk.h.text();
    digest_.update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    addNumber(chunk.s);
  }
}

Digest FilesFingerprint::finish() { return Digest(digest_.finish()); }

Digest filesFingerprint(const std::vector<ManifestFile>& files) {
  FilesFingerprint fingerprint;
  for (const ManifestFile& file : files) fingerprint.add(file);
  return fingerprint.finish();
}

RecordedBuild recordedBuildOf(const Manifest& manifest, std::optional<std::int64_t> highestBuild) {
  return {headOf(manifest), filesFingerprint(manifest.files), highestBuild};
}

bool namesManifest(const RecordedBuild& record, const Manifest& manifest) {
  // A differing head settles the answer without hashing the files.
  return record.head == headOf(manifest) && record.files == filesFingerprint(manifest.files);
}

std::int64_t highestBuildOf(const RecordedBuild& installed) {
  return std::max(installed.head.build, installed.highestBuild.value_or(installed.head.build));
}

}  // namespace quill
