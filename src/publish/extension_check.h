#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "formats/records.h"
#include "formats/store_extension.h"

namespace quill {

// What each object of a store's extensions must carry, noted from every manifest that
// names it, then checked by decoding the object: a compressed copy must decode to its
// piece, a pack to its files, each with the size and SHA-256 its manifest gives, a frame
// bounded as a launcher's decoder bounds it (FrameDecoder). An object is read in pieces,
// never held whole, and once for each different thing manifests say it carries.
// Threads: one.
class ExtensionCheck {
 public:
  // The objects of `extension`, which passes storeExtensionFault against `manifest`; `by`
  // names the manifest in the problems.
  void note(const StoreExtension& extension, const Manifest& manifest, const std::string& by);

  // One line for each noted object of `folder` that `intact` accepts (there, and with the
  // digest that is its name) and that does not carry what a manifest says, by name.
  std::vector<std::string> problems(const std::filesystem::path& folder,
                                    const std::function<bool(const std::string& name)>& intact) const;

  struct Piece {
    Digest h;
    std::int64_t s = 0;
    std::string p;  // the file's path, for a pack's; empty for a copy's piece
    bool operator==(const Piece& other) const { return h == other.h && s == other.s; }
  };
  struct Carried {
    bool pack = false;
    bool zstd = false;
    std::vector<Piece> pieces;
    std::string by;
    bool operator==(const Carried& other) const {
      return pack == other.pack && zstd == other.zstd && pieces == other.pieces;
    }
  };

 private:
  void noteOnce(const Digest& object, Carried carried);

  std::map<std::string, std::vector<Carried>> carried_;  // by object name
};

}  // namespace quill
