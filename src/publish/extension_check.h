#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "crypto/digest.h"
#include "formats/records.h"
#include "formats/store_extension.h"

namespace quill {

// What each object of a store's extensions must carry, noted from every manifest that
// names it, then checked by decoding the object: a compressed copy must decode to its
// piece, a pack to its files, a patch (against its references, read from the store's
// plain objects) to its piece, each member of a pack of changes to its piece (a patch's
// against its references), each with the size and SHA-256 its manifest gives, a frame
// bounded as a launcher's decoder bounds it (FrameDecoder). An object is read in pieces,
// never held whole (a patch's references are: at most largestPatchReferences bytes; a
// pack of changes is, being at most largestCarriedPiece bytes), and
// once for each different thing manifests say it carries. A patch whose references were
// pruned (gone, and named by no manifest) cannot be checked: that is a note, not a problem.
// Threads: one.
class ExtensionCheck {
 public:
  // The objects of `extension`, which passes storeExtensionFault against `manifest`; `by`
  // names the manifest in the problems. What is wrong with its patches and packs of
  // changes as they stand, one line each.
  std::vector<std::string> note(const StoreExtension& extension, const Manifest& manifest, const std::string& by);

  // What the store's check found of the objects in its folder.
  struct Objects {
    std::function<bool(const std::string& name)> intact;  // there, with the digest that is its name
    std::function<bool(const std::string& name)> pruned;  // not there, and no manifest names it
  };
  struct Findings {
    std::vector<std::string> problems;  // one line each
    std::vector<std::string> notes;     // one line for each manifest with patches that cannot be checked
  };
  // One problem for each noted object of `folder` that is intact and does not carry what
  // a manifest says, by name; a patch whose references are not all intact is a problem
  // too, unless they were pruned.
  Findings findings(const std::filesystem::path& folder, const Objects& objects) const;

  struct Piece {
    Digest h;
    std::int64_t s = 0;
    std::string p;  // the file's path, for a pack's; empty for a copy's or a patch's piece
    bool operator==(const Piece& other) const { return h == other.h && s == other.s; }
  };
  // A member of a pack of changes: its piece, where it lies in the pack's (decoded)
  // bytes, and its patch's references (none for a whole piece).
  struct Member {
    Piece piece;
    std::int64_t offset = 0;
    std::int64_t s = 0;
    std::vector<Digest> references;
    bool operator==(const Member&) const = default;
  };
  struct Carried {
    bool pack = false;
    bool zstd = false;
    std::vector<Piece> pieces;
    std::string by;
    std::vector<Digest> references;  // a patch's, in order; none for a copy or a pack
    std::vector<Member> members;     // a pack of changes'; none for anything else
    bool operator==(const Carried& other) const {
      return pack == other.pack && zstd == other.zstd && pieces == other.pieces && references == other.references &&
             members == other.members;
    }
  };

 private:
  void noteOnce(const Digest& object, Carried carried);
  // The faults of the packs of changes of `extension` as they stand; the sound ones noted.
  void noteChanges(const StoreExtension& extension, const std::unordered_map<Digest, std::int64_t>& pieces,
                   const std::string& by, std::vector<std::string>& faults);

  std::map<std::string, std::vector<Carried>> carried_;  // by object name
};

}  // namespace quill
