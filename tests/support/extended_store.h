#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "formats/store_extension.h"
#include "formats/zstd_frame.h"
#include "support/published_build.h"

namespace quill::testing {

// A build published on the test server with the store's extension beside its plain
// objects: a zstd copy of every whole file and chunk that it makes an eighth smaller,
// and the files below `packBelow` bytes in packs of about `packSize` (compressed when
// that pays). The manifest names both; the plain objects are all there too.
struct ExtendedStore {
  Manifest manifest;
  StoreExtension extension;
  std::string text;  // manifest.json as served
  std::map<Digest, std::string> objects;  // the extension's objects, by name
};

inline std::string textOf(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

inline void addCopy(TestServer& server, ExtendedStore& store, const Digest& piece, const std::string& bytes) {
  const std::string frame = textOf(compressFrame(bytesOf(bytes), 3));
  if (frame.size() > bytes.size() - bytes.size() / 8) return;
  const Digest name = CDC::sha256(bytesOf(frame));
  server.put("files/" + name, frame);
  store.objects[name] = frame;
  store.extension.copies[piece] = {name, static_cast<std::int64_t>(frame.size())};
}

inline void addPack(TestServer& server, ExtendedStore& store, const std::string& bytes, std::vector<FileRun> runs) {
  const std::string frame = textOf(compressFrame(bytesOf(bytes), 3));
  const bool zstd = frame.size() <= bytes.size() - bytes.size() / 8;
  const std::string& object = zstd ? frame : bytes;
  const Digest name = CDC::sha256(bytesOf(object));
  server.put("files/" + name, object);
  store.objects[name] = object;
  store.extension.packs.push_back({name, static_cast<std::int64_t>(object.size()), zstd, std::move(runs)});
}

inline ExtendedStore publishExtended(TestServer& server, const std::vector<SourceFile>& sources,
                                     std::int64_t packBelow = 64 * 1024, std::int64_t packSize = 256 * 1024,
                                     std::int64_t build = 11) {
  ExtendedStore store{publish(server, sources, "Quillmoor.app", build), {}, {}, {}};
  std::string pack;
  std::vector<FileRun> runs;
  const auto closePack = [&] {
    if (!runs.empty()) addPack(server, store, pack, std::move(runs));
    pack.clear();
    runs.clear();
  };
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const ManifestFile& file = store.manifest.files[i];
    if (file.chunked()) {
      std::size_t offset = 0;
      for (const Chunk& chunk : *file.c) {
        addCopy(server, store, chunk.h, sources[i].content.substr(offset, static_cast<std::size_t>(chunk.s)));
        offset += static_cast<std::size_t>(chunk.s);
      }
    } else if (file.s > 0 && file.s < packBelow) {
      const auto index = static_cast<std::int64_t>(i);
      if (!runs.empty() && runs.back().first + runs.back().count == index) {
        ++runs.back().count;
      } else {
        runs.push_back({index, 1});
      }
      pack += sources[i].content;
      if (static_cast<std::int64_t>(pack.size()) >= packSize) closePack();
    } else if (file.s > 0) {
      addCopy(server, store, file.h, sources[i].content);
    }
  }
  closePack();
  store.text = encodeManifest(store.manifest, &store.extension);
  server.put("manifest.json", store.text);
  return store;
}

// Text that zstd makes much smaller: words from a small vocabulary.
inline std::string wordyText(std::size_t size, std::uint64_t seed) {
  static const char* const words[] = {"quill ", "moor ", "ink ", "parchment ", "lantern ", "heath ", "raven ", "mist "};
  std::mt19937_64 generator(seed);
  std::string text;
  text.reserve(size + 16);
  while (text.size() < size) text += words[generator() % 8];
  text.resize(size);
  return text;
}

}  // namespace quill::testing
