#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "crypto/digest.h"
#include "formats/json_writer.h"
#include "formats/records.h"

namespace quill {

// The store's extension: faster ways to get pieces the manifest already names, kept
// under the manifest's "extension" key, which launchers that know only the plain store
// ignore (docs/store-extension.md). Every object it names is only a carrier: each piece
// it brings is still checked against its own digest in the manifest.

// The version this launcher and publisher write and read.
inline constexpr std::int64_t storeExtensionVersion = 1;
// The largest piece a carrier may decode to: a pack or a whole file (chunks are smaller).
inline constexpr std::int64_t largestCarriedPiece = std::int64_t{16} << 20;

// A zstd frame that decodes to a piece (a whole file or a chunk).
struct StoredCopy {
  Digest h;            // the frame's name in the store
  std::int64_t s = 0;  // its size in the store
  bool operator==(const StoredCopy&) const = default;
};

// A zstd frame that decodes to a piece against references: pieces of an earlier build
// (chunks of the same file, or the same path's whole file), laid end to end in this
// order as the frame's prefix.
struct StoredPatch {
  Digest h;            // the frame's name in the store
  std::int64_t s = 0;  // its size in the store
  std::vector<Digest> references;
  bool operator==(const StoredPatch&) const = default;
};
// The most reference bytes a patch may need: a few chunks. A patch that needs more is
// passed over.
inline constexpr std::int64_t largestPatchReferences = std::int64_t{16} << 20;
// The most references a patch may name, none twice.
inline constexpr std::size_t mostPatchReferences = 16;

// Consecutive files of the manifest's list: [first, first + count).
struct FileRun {
  std::int64_t first = 0;
  std::int64_t count = 0;
  bool operator==(const FileRun&) const = default;
};

// Small files laid end to end, in the order of their runs, as one object.
struct Pack {
  Digest h;            // the object's name in the store
  std::int64_t s = 0;  // its size in the store
  bool zstd = false;   // the object is one zstd frame of the files; else the files themselves
  std::vector<FileRun> files;
  bool operator==(const Pack&) const = default;
};

// A piece inside a pack of changes: the pack's bytes (decoded, for a zstd pack) from
// `offset`, `s` of them. With `patch`, a zstd frame that decodes to the piece against the
// references of the patch listed in that place under the piece in "patches" (the
// publisher writes that patch's own frame); without, a zstd frame of the piece alone, or
// the piece itself when exactly as large.
struct ChangeMember {
  Digest piece;
  std::int64_t offset = 0;
  std::int64_t s = 0;
  std::optional<std::int64_t> patch;
  bool operator==(const ChangeMember&) const = default;
};

// What a player of one earlier build needs of this one (its patches against that build
// and the changed small files), in the manifest's order, as one object. Bytes no member
// claims are passed over.
struct ChangePack {
  Digest h;                           // the object's name in the store
  std::int64_t s = 0;                 // its size in the store
  bool zstd = false;                  // the object is one zstd frame of the members' bytes; else those bytes
  std::vector<ChangeMember> members;  // in the order of their places
  // The bytes its members lie in: the object's, or its frame's decoded bytes, which end
  // with the last member.
  std::int64_t decodedSize() const { return zstd ? members.back().offset + members.back().s : s; }
  bool operator==(const ChangePack&) const = default;
};

struct StoreExtension {
  std::int64_t version = storeExtensionVersion;
  std::unordered_map<Digest, StoredCopy> copies;  // by the digest of the piece each decodes to
  std::vector<Pack> packs;
  std::unordered_map<Digest, std::vector<StoredPatch>> patches;  // by the digest of the piece each decodes to
  // Under "changes", which launchers that do not know it pass over like any key.
  std::vector<ChangePack> changes;
  bool operator==(const StoreExtension&) const = default;
};

// What a manifest's text says of the extension: nothing (no extension), an extension
// this launcher can use, or the one line that says why plain objects alone are used
// (an unknown version, a malformed extension).
struct StoreExtensionRead {
  std::optional<StoreExtension> extension;
  std::string ignored;  // the reason, when there is an extension and it is not used
};

// The extension of a manifest's text, found among the members before "files" (a sorted
// manifest writes it there). Never throws: a text that is no JSON object, or an
// extension that does not decode, gives the reason in `ignored`.
StoreExtensionRead readStoreExtension(std::string_view manifestJson);

// Checks an extension against the manifest it came with: every copy names a piece of
// the build and is smaller than it; each pack's runs lie inside the file list, hold
// unchunked files only, none in two runs, and decode to at most largestCarriedPiece
// bytes; a pack that is not zstd is as large as its files. The first fault, or nothing.
std::optional<std::string> storeExtensionFault(const StoreExtension& extension, const Manifest& manifest);

// What is wrong with a patch as it stands (its `references`, its `size`), whatever the
// installed game holds, for a piece of digest `piece` and `pieceSize` bytes: its piece
// is larger than largestCarriedPiece, it is not smaller than its piece, it has no
// references, more than mostPatchReferences, one twice, or its own piece among them.
std::optional<std::string> patchFault(const std::vector<Digest>& references, std::int64_t size, const Digest& piece,
                                      std::int64_t pieceSize);

// What is wrong with a pack of changes as it stands: its size is not positive, it or
// its decoded bytes are larger than largestCarriedPiece (it is held whole), a member is
// empty or runs past the pack, or members overlap (out of order included). The first
// fault, or nothing.
std::optional<std::string> changePackFault(const ChangePack& pack);

// The patch a member of a pack of changes is, in `extension`: none for a whole piece,
// or when it names no patch listed under its piece.
const StoredPatch* patchOf(const ChangeMember& member, const StoreExtension& extension);

// What is wrong with a member of a pack of changes of `extension`, for a piece of
// `pieceSize` bytes: a patch it names that is not listed, or whose references and the
// member's size break patchFault; without one, a piece larger than largestCarriedPiece, or a member larger
// than its piece.
std::optional<std::string> changeMemberFault(const ChangeMember& member, std::int64_t pieceSize,
                                             const StoreExtension& extension);

// Bytes the files of a pack's runs add up to (runs assumed inside `files`).
std::int64_t packedSize(const Pack& pack, const std::vector<ManifestFile>& files);

// Writes the extension as the value of a member (keys sorted, copies by digest order).
void writeStoreExtension(JsonWriter& out, const StoreExtension& extension);

}  // namespace quill
