/*
 * Collects, manifest by manifest, what the objects of a store are said to hold, then decodes those
 * objects and compares the result with the sizes and digests noted. Calls to note fill carried_,
 * keyed by object name, and findings walks that map, so every manifest has to be noted before
 * findings is asked. Copies, packs and lone patches are streamed through faultOf into a PieceWalk,
 * while packs of changes are loaded and cut into members by changesFault. Both kinds of patch get
 * their references' bytes from prefixOf. Faults travel as optional text, where nothing means that
 * no fault was found.
 */
#include "publish/extension_check.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "crypto/sha256.h"
#include "formats/store_layout.h"
#include "formats/zstd_frame.h"
#include "platform/file_io.h"
#include "platform/path_files.h"
#include "platform/unique_fd.h"

namespace quill {
namespace {

using Piece = ExtensionCheck::Piece;
using Carried = ExtensionCheck::Carried;
using Member = ExtensionCheck::Member;

// Bytes of an object read at a time.
constexpr std::size_t readPiece = std::size_t{1} << 20;

// Hashes a stream of bytes piece after piece and finds the first piece that differs;
// bytes past the last piece are counted, not hashed.
class PieceWalk {
 public:
  explicit PieceWalk(const std::vector<Piece>& pieces) : pieces_(pieces) {}

  // Input may be split anywhere, since each round takes no more than the current piece still
  // wants. With pieces of 3, 0 and 5 bytes and 10 bytes coming in, 3 end the first piece, the
  // empty one ends at once on an empty part, 5 end the third, and the last 2 are added to beyond_.
  void take(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty() && next_ < pieces_.size()) {
      const auto wanted = static_cast<std::size_t>(pieces_[next_].s - inPiece_);
      const std::span<const std::uint8_t> part = bytes.first(std::min(wanted, bytes.size()));
      hash_.update(part);
      inPiece_ += std::ssize(part);
      bytes = bytes.subspan(part.size());
      if (inPiece_ == pieces_[next_].s) endPiece();
    }
    beyond_ += std::ssize(bytes);
  }

  // Once every byte is in: what went wrong, or nothing.
  std::optional<std::string> fault() {
    while (next_ < pieces_.size() && pieces_[next_].s == 0) endPiece();  // empty pieces take no bytes
    // Wrong lengths are told before a wrong digest, so a differing piece goes unmentioned when the
    // byte count is off too. The two length faults exclude each other, because beyond_ grows only
    // once next_ has passed the last piece.
    if (beyond_ > 0) return "it holds more bytes than its manifest gives";
    if (next_ < pieces_.size()) return "it holds fewer bytes than its manifest gives";
    if (!differing_) return std::nullopt;
    const Piece& piece = pieces_[*differing_];
    return piece.p.empty() ? "its bytes are not the piece's" : "its bytes of " + piece.p + " are not the file's";
  }

 private:
  void endPiece() {
    // Only the first difference is kept, and later digests are not even finished. The hash and the
    // count still start anew below, so that the bytes go on being dealt out by piece.
    if (!differing_ && Digest(hash_.finish()) != pieces_[next_].h) differing_ = next_;
    hash_ = Sha256();
    inPiece_ = 0;
    ++next_;
  }

  // Held by reference, so the list must outlive the walk and stay as it is meanwhile.
  const std::vector<Piece>& pieces_;
  Sha256 hash_;
  std::size_t next_ = 0;
  std::int64_t inPiece_ = 0;
  std::int64_t beyond_ = 0;
  std::optional<std::size_t> differing_;
};

// Gives an empty text for Fault::none, which faultOf avoids by asking only after finish has
// returned another fault.
std::string frameFault(FrameDecoder::Fault fault) {
  switch (fault) {
    case FrameDecoder::Fault::notZstd:
      return "it is not a zstd frame a launcher decodes (damaged, or its window too large)";
    case FrameDecoder::Fault::tooLong:
      return "its frame decodes to more bytes than its manifest gives, or is followed by more";
    case FrameDecoder::Fault::tooShort:
      return "its frame decodes to fewer bytes than its manifest gives";
    case FrameDecoder::Fault::none:
      break;
  }
  return {};
}

// Whether the object at `path` carries `carried` (a patch's against `prefix`); what is
// wrong otherwise.
std::optional<std::string> faultOf(const std::filesystem::path& path, const Carried& carried,
                                   std::span<const std::uint8_t> prefix) {
  std::error_code openError;
  const UniqueFd file = openForReading(path, openError);
  if (!file) return "it cannot be read: " + openError.message();
  // The decoder is bounded by the sum of the pieces: a pack of files of 100, 0 and 50 bytes may
  // decode to 150 bytes and no more.
  std::int64_t size = 0;
  for (const Piece& piece : carried.pieces) size += piece.s;
  PieceWalk walk(carried.pieces);
  std::optional<FrameDecoder> decoder;
  if (carried.zstd)
    decoder.emplace(
        size, [&](std::span<const std::uint8_t> bytes) { walk.take(bytes); }, prefix);
  std::vector<std::uint8_t> buffer(readPiece);
  // A read that fails partway becomes the fault of this one object, so findings can go on to the
  // next.
  try {
    while (const std::size_t got =
               readSome(file.get(), {reinterpret_cast<char*>(buffer.data()), buffer.size()}, path)) {
      const std::span<const std::uint8_t> bytes(buffer.data(), got);
      if (decoder) {
        decoder->feed(bytes);
      } else {
        walk.take(bytes);
      }
    }
  } catch (const std::system_error& error) {
    return "it cannot be read: " + error.code().message();
  }
  // The frame's own fault goes first, since the walk has then seen only part of the bytes, or
  // none, and would blame the wrong thing. A raw object has no decoder and is judged by the walk
  // alone.
  if (decoder && decoder->finish() != FrameDecoder::Fault::none) return frameFault(decoder->fault());
  return walk.fault();
}

// A patch's prefix: its references' bytes end to end, read from the store's objects.
struct Prefix {
  std::vector<std::uint8_t> bytes;
  bool pruned = false;               // a reference is gone, and no manifest names it
  std::optional<std::string> fault;  // why the patch cannot be decoded otherwise
};

// Goes over the references twice: first to ask whether all are intact, then to read them. Bytes
// are joined in the order of the list, which a patch depends on, so the references must not be
// sorted or have duplicates dropped.
Prefix prefixOf(const std::filesystem::path& folder, const std::vector<Digest>& references,
                const ExtensionCheck::Objects& objects) {
  Prefix prefix;
  for (const Digest& reference : references) {
    const std::string name = reference.hex();
    if (objects.intact(name)) continue;
    if (!objects.pruned(name)) {
      prefix.fault = "its reference " + storeObject(std::string_view(name)) + " is missing or damaged";
      return prefix;
    }
    prefix.pruned = true;
  }
  // With a reference gone the prefix cannot be built, so nothing is read from disk.
  if (prefix.pruned) return prefix;
  for (const Digest& reference : references) {
    const std::filesystem::path path = folder / reference.hex();
    std::error_code error;
    // The size is asked before the file is read, so a reference that would take the total past
    // largestPatchReferences is never loaded.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || std::ssize(prefix.bytes) + static_cast<std::int64_t>(size) > largestPatchReferences) {
      prefix.fault = "its references add up to more than " + std::to_string(largestPatchReferences) + " bytes";
      return prefix;
    }
    try {
      const std::string bytes = readFile(path);
      prefix.bytes.insert(prefix.bytes.end(), bytes.begin(), bytes.end());
    } catch (const std::system_error& failure) {
      prefix.fault = "its reference " + storeObject(std::string_view(reference.hex())) +
                     " cannot be read: " + failure.code().message();
      return prefix;
    }
  }
  return prefix;
}

// What the object is said to be, for its problem's line.
std::string carrierText(const Carried& carried) {
  // The order of the tests matters. A pack of changes has its pack flag set too, so its members
  // are looked at first, and front() further down needs the one piece that note gives a copy or a
  // patch but that a pack may not have.
  if (!carried.members.empty()) return "the pack of changes " + carried.by + " names";
  if (carried.pack) return "the pack " + carried.by + " names";
  const std::string kind = carried.references.empty() ? "a compressed copy of " : "a patch of ";
  return kind + carried.pieces.front().h.hex() + " as " + carried.by + " names it";
}

// Whether each member of the pack of changes at `path` decodes to its piece: the first
// fault, or nothing. A member whose references were pruned, or are missing, is not
// checked: its patch is noted or found out for them on its own.
std::optional<std::string> changesFault(const std::filesystem::path& folder, const std::filesystem::path& path,
                                        const Carried& carried, const ExtensionCheck::Objects& objects) {
  std::string object;
  try {
    object = readFile(path);
  } catch (const std::system_error& error) {
    return "it cannot be read: " + error.code().message();
  }
  std::vector<std::uint8_t> bytes(object.begin(), object.end());
  // The end of the last member serves as the decoded size, which relies on the members lying in
  // order of offset. If the last one starts at 700 and takes 300 bytes, the frame must decode to
  // 1000.
  if (carried.zstd) {
    const Member& last = carried.members.back();
    auto decoded = decodeFrame(bytes, last.offset + last.s);
    if (!decoded) return "its frame does not decode to its members' bytes";
    bytes = std::move(*decoded);
  }
  for (const Member& member : carried.members) {
    const std::span<const std::uint8_t> own = std::span<const std::uint8_t>(bytes).subspan(
        static_cast<std::size_t>(member.offset), static_cast<std::size_t>(member.s));
    std::optional<std::vector<std::uint8_t>> piece;
    // A member has one of three forms: a patch when it has references, the piece itself when it
    // takes as many bytes as the piece, and otherwise a frame without a prefix. For a piece of
    // 1000 bytes without references, 1000 stored bytes are copied as they are and 400 are decoded.
    if (!member.references.empty()) {
      const Prefix prefix = prefixOf(folder, member.references, objects);
      if (prefix.pruned || prefix.fault) continue;
      piece = decodeFrame(own, member.piece.s, prefix.bytes);
    } else if (member.s == member.piece.s) {
      piece.emplace(own.begin(), own.end());
    } else {
      piece = decodeFrame(own, member.piece.s);
    }
    // A frame that fails to decode and one that decodes to other bytes give the same fault, and
    // the members after it are not looked at.
    if (!piece || Digest(Sha256::of(*piece)) != member.piece.h)
      return "its member for " + member.piece.h.hex() + " is not the piece";
  }
  return std::nullopt;
}

}  // namespace

// Checks the packs against the build's pieces without opening an object. The faults are appended
// to the caller's list.
void ExtensionCheck::noteChanges(const StoreExtension& extension,
                                 const std::unordered_map<Digest, std::int64_t>& pieces, const std::string& by,
                                 std::vector<std::string>& faults) {
  for (const ChangePack& pack : extension.changes) {
    const std::string shown = "the pack of changes " + pack.h.hex();
    if (const auto fault = changePackFault(pack)) {
      faults.push_back(shown + " breaks its rules: " + *fault);
      continue;
    }
    Carried carried{true, pack.zstd, {}, by, {}, {}};
    // One bad member keeps the whole pack from being noted, yet the loop runs on so that the
    // faults of its other members are listed as well.
    bool sound = true;
    for (const ChangeMember& member : pack.members) {
      const auto piece = pieces.find(member.piece);
      std::optional<std::string> fault = piece == pieces.end()
                                             ? std::optional<std::string>("it names no piece of the build")
                                             : changeMemberFault(member, piece->second, extension);
      if (fault) {
        faults.push_back(shown + ": its member for " + member.piece.hex() + " breaks its rules: " + *fault);
        sound = false;
        continue;
      }
      // Null means that the member is no patch, and its empty reference list then tells
      // changesFault so.
      const StoredPatch* patch = patchOf(member, extension);
      carried.members.push_back({{member.piece, piece->second, {}},
                                 member.offset,
                                 member.s,
                                 patch != nullptr ? patch->references : std::vector<Digest>{}});
    }
    if (sound) noteOnce(pack.h, std::move(carried));
  }
}

std::vector<std::string> ExtensionCheck::note(const StoreExtension& extension, const Manifest& manifest,
                                              const std::string& by) {
  // Sizes by digest, for copies, patches and changes name their piece by digest alone. A file
  // without a chunk list counts as one piece, and a digest met again keeps its first entry.
  std::unordered_map<Digest, std::int64_t> pieces;
  for (const ManifestFile& file : manifest.files) {
    for (const Chunk& chunk : file.c.value_or(std::vector<Chunk>{Chunk{file.h, file.s}}))
      pieces.emplace(chunk.h, chunk.s);
  }
  // at() throws for a piece the build lacks, so this leans on the extension having passed
  // storeExtensionFault. An unknown piece of a patch is reported below instead.
  for (const auto& [piece, copy] : extension.copies) {
    noteOnce(copy.h, {false, true, {{piece, pieces.at(piece), {}}}, by, {}, {}});
  }
  for (const Pack& pack : extension.packs) {
    Carried carried{true, pack.zstd, {}, by, {}, {}};
    for (const FileRun& run : pack.files) {
      // A run of first 4 and count 3 stands for files 4, 5 and 6. They are pushed in that order
      // because the walk expects the pack's bytes in the same order.
      for (std::int64_t i = run.first; i < run.first + run.count; ++i) {
        const ManifestFile& file = manifest.files[static_cast<std::size_t>(i)];
        carried.pieces.push_back({file.h, file.s, file.p});
      }
    }
    noteOnce(pack.h, std::move(carried));
  }
  std::vector<std::string> faults;
  for (const auto& [piece, patches] : extension.patches) {
    const auto found = pieces.find(piece);
    if (found == pieces.end()) {
      faults.push_back("a patch names no piece of the build: " + piece.hex());
      continue;
    }
    for (const StoredPatch& patch : patches) {
      noteOnce(patch.h, {false, true, {{piece, found->second, {}}}, by, patch.references, {}});
    }
  }
  noteChanges(extension, pieces, by, faults);
  return faults;
}

// Equality leaves out `by` and a piece's path, so when two manifests say the same of an object it
// is decoded once, and its problem or note names the manifest noted first.
void ExtensionCheck::noteOnce(const Digest& object, Carried carried) {
  std::vector<Carried>& known = carried_[object.hex()];
  if (std::find(known.begin(), known.end(), carried) == known.end()) known.push_back(std::move(carried));
}

ExtensionCheck::Findings ExtensionCheck::findings(const std::filesystem::path& folder, const Objects& objects) const {
  Findings findings;
  std::map<std::string, std::int64_t> unchecked;  // by manifest: patches whose references were pruned
  for (const auto& [name, carriers] : carried_) {
    if (!objects.intact(name)) continue;  // missing or damaged: a problem of its own already
    for (const Carried& carried : carriers) {
      const std::string shown = storeObject(std::string_view(name));
      std::optional<std::string> fault;
      // Members are tested first, because a pack of changes has no references of its own and would
      // otherwise be taken for a copy or a plain pack, with no pieces to compare.
      if (!carried.members.empty()) {
        fault = changesFault(folder, folder / name, carried, objects);
      } else if (carried.references.empty()) {
        fault = faultOf(folder / name, carried, {});
      } else if (const Prefix prefix = prefixOf(folder, carried.references, objects); prefix.pruned) {
        // Only counted here, so that a manifest gets a single note below however many of its
        // patches this concerns.
        ++unchecked[carried.by];
        continue;
      } else if (prefix.fault) {
        findings.problems.push_back(shown + ": " + carrierText(carried) + " cannot be checked: " + *prefix.fault);
        continue;
      } else {
        fault = faultOf(folder / name, carried, prefix.bytes);
      }
      if (fault) findings.problems.push_back(shown + ": is not " + carrierText(carried) + ": " + *fault);
    }
  }
  for (const auto& [by, count] : unchecked) {
    findings.notes.push_back(by + ": " + std::to_string(count) +
                             " of its patches cannot be checked: their references were pruned");
  }
  return findings;
}

}  // namespace quill
