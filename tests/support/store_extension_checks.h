#pragma once

#include <gmock/gmock.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "formats/decode.h"
#include "formats/encode.h"
#include "formats/store_extension.h"
#include "platform/file_io.h"
#include "publish/store_check.h"
#include "support/temp_dir.h"

namespace quill::testing {

// The extension of a store's manifest.json, read as a launcher reads it.
inline StoreExtension extensionIn(const std::filesystem::path& store) {
  const StoreExtensionRead read = readStoreExtension(readFile(store / "manifest.json"));
  EXPECT_EQ(read.ignored, "");
  return read.extension.value_or(StoreExtension{});
}

// The manifest.json of a store with its extension changed.
inline void rewriteExtension(const std::filesystem::path& store, const std::function<void(StoreExtension&)>& change) {
  const std::string text = readFile(store / "manifest.json");
  StoreExtension extension = readStoreExtension(text).extension.value();
  change(extension);
  std::filesystem::remove(store / "manifest.json");
  writeFile(store / "manifest.json", encodeManifest(decodeManifest(text), &extension));
}

// Every piece of a published build (whole unchunked files and chunks) by digest, with its
// bytes, from the files' contents by path.
inline std::map<Digest, std::string> piecesOf(const Manifest& manifest,
                                              const std::map<std::string, std::string>& contents) {
  std::map<Digest, std::string> pieces;
  for (const ManifestFile& file : manifest.files) {
    const std::string& content = contents.at(file.p);
    if (!file.c) pieces.emplace(file.h, content);
    std::size_t at = 0;
    for (const Chunk& chunk : file.c.value_or(std::vector<Chunk>{})) {
      pieces.emplace(chunk.h, content.substr(at, static_cast<std::size_t>(chunk.s)));
      at += static_cast<std::size_t>(chunk.s);
    }
  }
  return pieces;
}

// One way to spoil a store, and a part of each problem line verify should then print, in order.
struct SpoiledStore {
  const char* name;
  std::function<void()> spoil;
  std::vector<std::string> problems;
};

// Each case on a fresh copy of the store as it stands, checked as verify checks it; the
// store is as it stood afterwards.
inline void expectProblemsOfEach(const std::filesystem::path& store, const std::vector<SpoiledStore>& cases) {
  TempDir copy;
  const std::filesystem::path original = copy / "original";
  std::filesystem::copy(store, original, std::filesystem::copy_options::recursive);
  for (const SpoiledStore& spoiled : cases) {
    SCOPED_TRACE(spoiled.name);
    std::filesystem::remove_all(store);
    std::filesystem::copy(original, store, std::filesystem::copy_options::recursive);
    spoiled.spoil();
    const StoreCheck check = checkStore(store, std::nullopt, std::chrono::system_clock::now());
    ASSERT_EQ(check.problems.size(), spoiled.problems.size()) << ::testing::PrintToString(check.problems);
    for (std::size_t i = 0; i < check.problems.size(); ++i) {
      EXPECT_THAT(check.problems[i], ::testing::HasSubstr(spoiled.problems[i]));
    }
    EXPECT_TRUE(check.notes.empty()) << ::testing::PrintToString(check.notes);
  }
  std::filesystem::remove_all(store);
  std::filesystem::copy(original, store, std::filesystem::copy_options::recursive);
}

}  // namespace quill::testing
