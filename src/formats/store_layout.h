#pragma once

#include <string>
#include <string_view>

#include "crypto/digest.h"

namespace quill {

// The layout of a published store, the same in the folder the publisher writes and on
// the server the launcher reads: every object (a whole file, a chunk, a launcher
// archive, and the store extension's compressed copies and packs) under
// "files/<digest>", the manifest of every build published under
// "builds/<build>.json", the current build in "manifest.json" and its signature, where
// it is signed, in "manifest.json.sig".
inline constexpr std::string_view storeObjects = "files";
inline constexpr std::string_view storeBuilds = "builds";
inline constexpr std::string_view storeManifest = "manifest.json";
inline constexpr std::string_view storeSignature = "manifest.json.sig";

// "files/<digest>".
inline std::string storeObject(std::string_view digest) {
  return std::string(storeObjects) + "/" + std::string(digest);
}
inline std::string storeObject(const Digest& digest) { return storeObject(std::string_view(digest.hex())); }

}  // namespace quill
