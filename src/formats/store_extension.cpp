/*
 * Decodes, checks and writes the extension object inside a manifest's JSON. Reading cuts the
 * member's raw text out of the manifest, reads its version alone, then decodes the whole with
 * helpers that throw FormatError; readStoreExtension turns a throw into a reason string. Decoding
 * checks shape only, so numbers may still be negative or out of range until the fault functions,
 * which return the first fault as text, have compared them with the manifest and the limits. Code
 * that indexes by these numbers, such as packedSize, needs those checks to have passed. Writing
 * sorts what the hash maps hold, so equal extensions give the same text.
 */
#include "formats/store_extension.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "formats/format_error.h"
#include "formats/json_reader.h"

namespace quill {
namespace {

using Type = JsonReader::Type;

[[noreturn]] void refuse(const std::string& problem) { throw FormatError(problem); }

// A name the extension gives: a digest in lower case, never anything a path could hide in.
Digest nameOf(std::string_view text, std::string_view what) {
  const std::optional<Digest> digest = Digest::parse(text);
  // Upper-case A to F is refused here whatever the parser accepts, so a digest has one spelling
  // only.
  if (!digest || std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'F'; })) {
    refuse(std::string(what) + " is not a digest of 64 lower-case hexadecimal characters");
  }
  return *digest;
}

Digest nameIn(JsonReader& in, std::string_view what) {
  if (in.peek() != Type::string) refuse(std::string(what) + " is not a digest");
  return nameOf(in.string(), what);
}

// A number of another kind is refused, not rounded. Sign and range are not looked at: -1 passes
// here and is left to the fault functions.
std::int64_t wholeIn(JsonReader& in, std::string_view what) {
  if (in.peek() != Type::number) refuse(std::string(what) + " is not a whole number");
  const JsonReader::Number number = in.number();
  if (number.kind != JsonReader::Number::Kind::integer) refuse(std::string(what) + " is not a whole number");
  return number.integer;
}

// A list of a fixed number of members, such as ["<digest>", size], read member by
// member; `thing` and `members` name it in the refusals.
class FixedList {
 public:
  // Holds the reader by reference and enters the array at once, so the caller's reader must
  // outlive the list and already stand at the value.
  FixedList(JsonReader& in, std::string thing, std::string members)
      : in_(in), thing_(std::move(thing)), members_(std::move(members)) {
    if (in_.peek() != Type::array) refuse(thing_ + " is not a list of its " + members_);
    in_.enterArray();
  }
  // Steps to the next member and hands back the reader standing on it. The caller reads that whole
  // value before calling again.
  JsonReader& next(std::string_view member) {
    if (!in_.element()) refuse(thing_ + " has no " + std::string(member));
    return in_;
  }
  // Must follow the last member read: it is what notices a surplus one, such as a third value in
  // ["<digest>", size, 7].
  void end() {
    if (in_.element()) refuse(thing_ + " has more than its " + members_);
  }

 private:
  JsonReader& in_;
  const std::string thing_;
  const std::string members_;
};

// ["<copy digest>", size]
StoredCopy copyIn(JsonReader& in) {
  FixedList list(in, "a copy", "digest and size");
  StoredCopy copy;
  copy.h = nameIn(list.next("digest"), "a copy's name");
  copy.s = wholeIn(list.next("size"), "a copy's size");
  list.end();
  return copy;
}

void copiesIn(JsonReader& in, StoreExtension& into) {
  if (in.peek() != Type::object) refuse("\"copies\" is not an object");
  in.enterObject();
  std::string piece;
  while (in.member(piece)) {
    const Digest of = nameOf(piece, "the piece a copy is listed under");
    // Should a piece be listed twice, the later copy replaces the earlier; patches of a repeated
    // piece are added to one list instead.
    into.copies.insert_or_assign(of, copyIn(in));
  }
}

// ["<patch digest>", size, ["<reference digest>", ...]]
StoredPatch patchIn(JsonReader& in) {
  FixedList list(in, "a patch", "digest, size and references");
  StoredPatch patch;
  patch.h = nameIn(list.next("digest"), "a patch's name");
  patch.s = wholeIn(list.next("size"), "a patch's size");
  // The peek only looks at the third member, so enterArray below opens that inner list. Its loop
  // runs until the inner list is used up, which puts the reader back in the outer one for end().
  if (list.next("list of references").peek() != Type::array) refuse("a patch has no list of references");
  in.enterArray();
  while (in.element()) patch.references.push_back(nameIn(in, "a patch's reference"));
  list.end();
  return patch;
}

void patchesIn(JsonReader& in, StoreExtension& into) {
  if (in.peek() != Type::object) refuse("\"patches\" is not an object");
  in.enterObject();
  std::string piece;
  while (in.member(piece)) {
    const Digest of = nameOf(piece, "the piece a patch is listed under");
    if (in.peek() != Type::array) refuse("a piece's patches are not a list");
    in.enterArray();
    // The entry is made even when the list is empty, so a piece may be present with no patches.
    // Order is kept because a change member names its patch by its place in this vector.
    std::vector<StoredPatch>& patches = into.patches[of];
    while (in.element()) patches.push_back(patchIn(in));
  }
}

FileRun runIn(JsonReader& in) {
  FixedList list(in, "a pack's run", "first file and count");
  FileRun run;
  run.first = wholeIn(list.next("first file"), "a run's first file");
  run.count = wholeIn(list.next("count"), "a run's count");
  list.end();
  return run;
}

// A pack's object {"h", "s", "z", and its list under `list`} into the fields of `pack`
// (a pack of files or of changes), each element of the list read by `element`; `thing`
// ("a pack") and `its` ("a pack's") name it in the refusals, `elements` and `contents`
// its list.
template <typename Carrier, typename Element>
void carrierIn(JsonReader& in, Carrier& head, const std::string& thing, const std::string& its, const std::string& list,
               const std::string& elements, const std::string& contents, const Element& element) {
  if (in.peek() != Type::object) refuse(thing + " is not an object");
  in.enterObject();
  // These flags tell a missing key from one whose value equals the field's default, such as a size
  // of 0. "z" has no flag: without it the carrier counts as not compressed.
  bool named = false;
  bool sized = false;
  bool listed = false;
  std::string key;
  while (in.member(key)) {
    if (key == "h") {
      head.h = nameIn(in, its + " name");
      named = true;
    } else if (key == "s") {
      head.s = wholeIn(in, its + " size");
      sized = true;
    } else if (key == "z") {
      if (in.peek() != Type::boolean) refuse(its + " \"z\" is not true or false");
      head.zstd = in.boolean();
    } else if (key == list) {
      if (in.peek() != Type::array) refuse(its + " \"" + list + "\" is not a list of " + elements);
      in.enterArray();
      while (in.element()) {
        // The callback must read exactly one element from the reader, or the loop loses its place
        // in the list.
        element(in);
        // Set by an element, not by the key, so an empty list is refused like a missing one.
        // ChangePack::decodedSize relies on this when it takes the last member of a zstd pack.
        listed = true;
      }
    } else {
      in.skip();
    }
  }
  if (!named || !sized || !listed) refuse(thing + " lacks its name, size or " + contents);
}

Pack packIn(JsonReader& in) {
  Pack pack;
  carrierIn(in, pack, "a pack", "a pack's", "f", "runs", "files",
            [&](JsonReader& element) { pack.files.push_back(runIn(element)); });
  return pack;
}

// ["<piece digest>", offset, size] or ["<piece digest>", offset, size, patch]
ChangeMember changeMemberIn(JsonReader& in) {
  FixedList list(in, "a member of a pack of changes", "piece, place, size and patch");
  ChangeMember member;
  member.piece = nameIn(list.next("piece"), "a member's piece");
  member.offset = wholeIn(list.next("place"), "a member's place");
  member.s = wholeIn(list.next("size"), "a member's size");
  // A false answer here means the list ended after three members, so end() is needed only after a
  // fourth. The patch then stays unset, which marks a whole piece and differs from patch 0, the
  // first in the piece's list.
  if (in.element()) {
    member.patch = wholeIn(in, "a member's patch");
    list.end();
  }
  return member;
}

ChangePack changePackIn(JsonReader& in) {
  ChangePack pack;
  carrierIn(in, pack, "a pack of changes", "a pack of changes'", "m", "members", "members",
            [&](JsonReader& element) { pack.members.push_back(changeMemberIn(element)); });
  return pack;
}

// Takes the keys in whatever order they come and skips unknown ones. A missing list stays empty,
// and a missing version keeps the field's default, so the caller has to find out separately
// whether one was written.
StoreExtension extensionIn(JsonReader& in) {
  if (in.peek() != Type::object) refuse("it is not an object");
  in.enterObject();
  StoreExtension extension;
  std::string key;
  while (in.member(key)) {
    if (key == "version") {
      extension.version = wholeIn(in, "its version");
    } else if (key == "copies") {
      copiesIn(in, extension);
    } else if (key == "packs") {
      if (in.peek() != Type::array) refuse("\"packs\" is not a list");
      in.enterArray();
      while (in.element()) extension.packs.push_back(packIn(in));
    } else if (key == "patches") {
      patchesIn(in, extension);
    } else if (key == "changes") {
      if (in.peek() != Type::array) refuse("\"changes\" is not a list");
      in.enterArray();
      while (in.element()) extension.changes.push_back(changePackIn(in));
    } else {
      in.skip();
    }
  }
  in.end();
  return extension;
}

// The version alone, whatever else a later version writes beside it.
std::optional<std::int64_t> versionIn(std::string_view text) {
  // Every failure becomes "no version" here. The full decoding that follows meets the same text
  // again and gives the proper reason, for example for a version written as 1.5 or as a string.
  try {
    JsonReader in("the store extension", text);
    if (in.peek() != Type::object) return std::nullopt;
    in.enterObject();
    std::string key;
    std::optional<std::int64_t> version;
    while (in.member(key)) {
      if (key == "version" && in.peek() == Type::number) {
        version = wholeIn(in, "its version");
      } else {
        in.skip();
      }
    }
    return version;
  } catch (const FormatError&) {
    return std::nullopt;
  }
}

// The text of the "extension" member of the manifest, looked for before "files".
std::optional<std::string_view> extensionText(std::string_view manifestJson) {
  JsonReader in("the manifest", manifestJson);
  if (in.peek() != Type::object) return std::nullopt;
  in.enterObject();
  std::string key;
  while (in.member(key)) {
    // Stopping here spares a walk through the file list; an extension placed after it counts as
    // absent.
    if (key == "files") return std::nullopt;
    if (key != "extension") {
      in.skip();
      continue;
    }
    // The offsets before and after the skip bound the value: from 40 to 140 gives 100 bytes. The
    // result is a view into the manifest's own text and is valid only as long as that text.
    const std::uint64_t from = in.offset();
    in.skip();
    return manifestJson.substr(from, in.offset() - from);
  }
  return std::nullopt;
}

}  // namespace

StoreExtensionRead readStoreExtension(std::string_view manifestJson) {
  std::optional<std::string_view> text;
  try {
    text = extensionText(manifestJson);
  } catch (const FormatError&) {
    return {};  // the manifest's own decoder reports a text that is no JSON
  }
  if (!text) return {};
  const std::optional<std::int64_t> version = versionIn(*text);
  // Checked before the full decoding, since another version may have another shape and would
  // otherwise be called malformed.
  if (version && *version != storeExtensionVersion) {
    return {std::nullopt, "store extension version " + std::to_string(*version) + " is not known here"};
  }
  try {
    JsonReader in("the store extension", *text);
    StoreExtension extension = extensionIn(in);
    // Comes after decoding so that a more exact refusal wins. Without it, an extension lacking a
    // version would pass under the default one.
    if (!version) refuse("it has no version");
    return {std::move(extension), {}};
  } catch (const FormatError& error) {
    return {std::nullopt, std::string("store extension is malformed: ") + error.what()};
  }
}

// Indexes the files unchecked, so the runs must have passed packFault. A run with first 2 and
// count 3 adds the sizes of files 2, 3 and 4.
std::int64_t packedSize(const Pack& pack, const std::vector<ManifestFile>& files) {
  std::int64_t size = 0;
  for (const FileRun& run : pack.files) {
    for (std::int64_t i = run.first; i < run.first + run.count; ++i) size += files[static_cast<std::size_t>(i)].s;
  }
  return size;
}

std::optional<std::string> patchFault(const std::vector<Digest>& references, std::int64_t size, const Digest& piece,
                                      std::int64_t pieceSize) {
  if (pieceSize > largestCarriedPiece)
    return "its piece is larger than " + std::to_string(largestCarriedPiece) + " bytes";
  // Equal size is refused as well, as such a patch saves nothing: for a piece of 1000 bytes, sizes
  // 1 to 999 pass.
  if (size <= 0 || size >= pieceSize) return "not smaller than its piece";
  if (references.empty()) return "it has no references";
  // Tested before the loop, which keeps the set below to at most mostPatchReferences entries.
  if (references.size() > mostPatchReferences)
    return "it has more than " + std::to_string(mostPatchReferences) + " references";
  std::unordered_set<Digest> seen;
  for (const Digest& reference : references) {
    if (reference == piece) return "it refers to its own piece";
    if (!seen.insert(reference).second) return "it names a reference twice";
  }
  return std::nullopt;
}

std::optional<std::string> changePackFault(const ChangePack& pack) {
  const std::string largest = std::to_string(largestCarriedPiece) + " bytes";
  if (pack.s <= 0) return "its size is not positive";
  if (pack.s > largestCarriedPiece) return "it is larger than " + largest;
  // A frame's bytes end with its last member; each member is checked against that end.
  const std::int64_t bytes = pack.zstd ? largestCarriedPiece : pack.s;
  std::int64_t end = 0;  // of the member before
  for (const ChangeMember& member : pack.members) {
    // The size is known to be positive before it is subtracted, and the subtraction cannot
    // overflow, while offset + size could with numbers taken straight from JSON. In 100 bytes, a
    // member of 30 may start at 70 at the latest.
    if (member.offset < 0 || member.s <= 0 || member.offset > bytes - member.s) {
      return pack.zstd ? "it decodes to more than " + largest : "a member runs past the pack";
    }
    // Comparing with the previous end alone also catches members out of order. After a member at 0
    // of 10 bytes, the next may start at 10, or at 12 with a gap, but not at 9.
    if (member.offset < end) return "its members overlap";
    end = member.offset + member.s;
  }
  return std::nullopt;
}

// The pointer leads into the extension's own vector, so it lasts only while that extension lives
// and its patches are unchanged.
const StoredPatch* patchOf(const ChangeMember& member, const StoreExtension& extension) {
  if (!member.patch) return nullptr;
  const auto listed = extension.patches.find(member.piece);
  // A negative index is ruled out before the cast to an unsigned type below. With three patches
  // listed, 0 to 2 are valid.
  if (listed == extension.patches.end() || *member.patch < 0 || *member.patch >= std::ssize(listed->second)) {
    return nullptr;
  }
  return &listed->second[static_cast<std::size_t>(*member.patch)];
}

std::optional<std::string> changeMemberFault(const ChangeMember& member, std::int64_t pieceSize,
                                             const StoreExtension& extension) {
  if (member.patch) {
    const StoredPatch* patch = patchOf(member, extension);
    if (patch == nullptr) return "it names no patch of its piece";
    // The member's own size is judged, not the listed patch's, because the member's bytes are what
    // is taken from the pack.
    return patchFault(patch->references, member.s, member.piece, pieceSize);
  }
  if (pieceSize > largestCarriedPiece)
    return "its piece is larger than " + std::to_string(largestCarriedPiece) + " bytes";
  // Unlike a patch, a member may equal its piece in size, since it may be the piece itself. That
  // the size is positive is checked by changePackFault, not here.
  if (member.s > pieceSize) return "larger than its piece";
  return std::nullopt;
}

namespace {

// Marks each file it meets in `packed`, which the caller passes on from pack to pack; that is how
// a file shared by two packs is found, not only one repeated within a pack.
std::optional<std::string> packFault(const Pack& pack, const std::vector<ManifestFile>& files,
                                     std::vector<bool>& packed) {
  if (pack.s <= 0) return "a pack's size is not positive";
  const auto count = static_cast<std::int64_t>(files.size());
  std::int64_t decoded = 0;
  for (const FileRun& run : pack.files) {
    // No run that starts outside the list, is empty, or reaches past its end.
    if (run.first < 0 || run.count <= 0 || run.first >= count || run.count > count - run.first) {
      return "a pack's run lies outside the file list";
    }
    for (std::int64_t i = run.first; i < run.first + run.count; ++i) {
      const ManifestFile& file = files[static_cast<std::size_t>(i)];
      if (file.chunked()) return "a pack holds a chunked file: " + file.p;
      if (packed[static_cast<std::size_t>(i)]) return "a file is in two packs or runs: " + file.p;
      packed[static_cast<std::size_t>(i)] = true;
      decoded += file.s;  // sizes are checked to add up within 64 bits by the manifest's rules
      // Tested after each file, so the walk stops as soon as the limit is passed; a total of
      // exactly largestCarriedPiece is accepted.
      if (decoded > largestCarriedPiece)
        return "a pack holds more than " + std::to_string(largestCarriedPiece) + " bytes";
    }
  }
  if (!pack.zstd && pack.s != decoded) return "a pack that is not compressed differs in size from its files";
  return std::nullopt;
}

}  // namespace

// Covers copies and packs only; patches and changes are judged one by one through patchFault,
// changePackFault and changeMemberFault.
std::optional<std::string> storeExtensionFault(const StoreExtension& extension, const Manifest& manifest) {
  // The build's pieces are looked up among the copies, not the other way round: a game
  // of many files has far more pieces than copies, and no table of them is made.
  std::unordered_set<const StoredCopy*> named;
  const auto check = [&](const Digest& h, std::int64_t s) -> std::optional<std::string> {
    const auto found = extension.copies.find(h);
    if (found == extension.copies.end()) return std::nullopt;
    // Kept by address, which is stable as the map does not change here. A piece that occurs many
    // times in the build still counts once.
    named.insert(&found->second);
    if (found->second.s <= 0 || found->second.s >= s) return "a copy is not smaller than its piece: " + h.hex();
    if (s > largestCarriedPiece)
      return "a copy's piece is larger than " + std::to_string(largestCarriedPiece) + " bytes";
    return std::nullopt;
  };
  for (const ManifestFile& file : manifest.files) {
    if (!file.chunked()) {
      // An unchunked file is itself a piece; for a chunked file only the chunks count, so a copy
      // listed under that file's own digest does not match it.
      if (auto fault = check(file.h, file.s)) return fault;
      continue;
    }
    for (const Chunk& chunk : *file.c) {
      if (auto fault = check(chunk.h, chunk.s)) return fault;
    }
  }
  // Equal counts prove that every copy was met, and the search for the odd one runs only when they
  // differ, say 2 met out of 3.
  if (named.size() != extension.copies.size()) {
    for (const auto& [of, copy] : extension.copies) {
      if (!named.contains(&copy)) return "a copy names no piece of the build: " + of.hex();
    }
  }
  // One flag for each file of the manifest, shared by all packs.
  std::vector<bool> packed(manifest.files.size());
  for (const Pack& pack : extension.packs) {
    if (auto fault = packFault(pack, manifest.files, packed)) return fault;
  }
  return std::nullopt;
}

namespace {

void writeName(JsonWriter& out, const Digest& digest) {
  // The array is a named local so that it outlives the view passed on, and the view carries its
  // length explicitly.
  const std::array<char, 64> name = digest.text();
  out.string({name.data(), name.size()});
}

// "patches": {"<piece>": [["<patch>", size, ["<reference>", ...]], ...]}, pieces in order.
void writePatches(JsonWriter& out, const StoreExtension& extension) {
  out.key("patches");
  out.beginObject();
  // Pointers are sorted in place of the entries, which avoids copying the vectors; the map's own
  // order is not fixed and must not reach the output.
  std::vector<const std::pair<const Digest, std::vector<StoredPatch>>*> pieces;
  pieces.reserve(extension.patches.size());
  for (const auto& entry : extension.patches) pieces.push_back(&entry);
  std::sort(pieces.begin(), pieces.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  for (const auto* entry : pieces) {
    const std::array<char, 64> piece = entry->first.text();
    out.key({piece.data(), piece.size()});
    out.beginArray();
    // Written in stored order, not sorted: moving a patch would make the change members that count
    // places in this list point at another one.
    for (const StoredPatch& patch : entry->second) {
      out.beginArray();
      writeName(out, patch.h);
      out.integer(patch.s);
      out.beginArray();
      for (const Digest& reference : patch.references) writeName(out, reference);
      out.endArray();
      out.endArray();
    }
    out.endArray();
  }
  out.endObject();
}

// "changes": [{"h": "<pack>", "m": [["<piece>", offset, size(, patch)], ...], "s": size(, "z": true)}, ...]
void writeChanges(JsonWriter& out, const StoreExtension& extension) {
  out.key("changes");
  out.beginArray();
  for (const ChangePack& pack : extension.changes) {
    out.beginObject();
    out.key("h");
    writeName(out, pack.h);
    out.key("m");
    out.beginArray();
    for (const ChangeMember& member : pack.members) {
      out.beginArray();
      writeName(out, member.piece);
      out.integer(member.offset);
      out.integer(member.s);
      // Left out for a whole piece, giving the three-member form that changeMemberIn reads back as
      // no patch.
      if (member.patch) out.integer(*member.patch);
      out.endArray();
    }
    out.endArray();
    out.key("s");
    out.integer(pack.s);
    if (pack.zstd) {
      out.key("z");
      out.boolean(true);
    }
    out.endObject();
  }
  out.endArray();
}

}  // namespace

// Keys must go out in sorted order, so the sequence of blocks matters: changes, copies, packs,
// patches, version. Changes and patches are left out when empty, while copies and packs are
// written even then.
void writeStoreExtension(JsonWriter& out, const StoreExtension& extension) {
  out.beginObject();
  if (!extension.changes.empty()) writeChanges(out, extension);
  out.key("copies");
  out.beginObject();
  std::vector<const std::pair<const Digest, StoredCopy>*> copies;
  copies.reserve(extension.copies.size());
  for (const auto& entry : extension.copies) copies.push_back(&entry);
  std::sort(copies.begin(), copies.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  for (const auto* entry : copies) {
    const std::array<char, 64> name = entry->first.text();
    out.key({name.data(), name.size()});
    out.beginArray();
    const std::array<char, 64> copy = entry->second.h.text();
    out.string({copy.data(), copy.size()});
    out.integer(entry->second.s);
    out.endArray();
  }
  out.endObject();
  out.key("packs");
  out.beginArray();
  // Packs and their runs keep their order, because a run's place decides where its files lie in
  // the pack's bytes.
  for (const Pack& pack : extension.packs) {
    out.beginObject();
    out.key("f");
    out.beginArray();
    for (const FileRun& run : pack.files) {
      out.beginArray();
      out.integer(run.first);
      out.integer(run.count);
      out.endArray();
    }
    out.endArray();
    out.key("h");
    const std::array<char, 64> name = pack.h.text();
    out.string({name.data(), name.size()});
    out.key("s");
    out.integer(pack.s);
    // Written only when true, as the reader takes a missing "z" for false.
    if (pack.zstd) {
      out.key("z");
      out.boolean(true);
    }
    out.endObject();
  }
  out.endArray();
  if (!extension.patches.empty()) writePatches(out, extension);
  out.key("version");
  out.integer(extension.version);
  out.endObject();
}

}  // namespace quill
