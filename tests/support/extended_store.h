#pragma once

#include <algorithm>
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
  std::string text;                       // manifest.json as served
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

namespace quill::testing {

// Patches of `next`'s new pieces against an earlier build of the same game: a whole file
// against the same path's earlier bytes, a chunk against the earlier file's chunks at
// about the same place (the one there and its neighbours). Served, and named in
// `next`'s extension, whose manifest is served again.
inline void addPatches(TestServer& server, ExtendedStore& next, const std::vector<SourceFile>& nextSources,
                       const std::vector<SourceFile>& earlierSources) {
  for (std::size_t i = 0; i < nextSources.size(); ++i) {
    const auto earlier = std::find_if(earlierSources.begin(), earlierSources.end(),
                                      [&](const SourceFile& e) { return e.p == nextSources[i].p; });
    if (earlier == earlierSources.end() || earlier->content == nextSources[i].content) continue;
    const ManifestFile& file = next.manifest.files[i];
    const auto patchOf = [&](const Digest& piece, const std::string& bytes, const std::string& prefix,
                             std::vector<Digest> references) {
      const std::string frame = textOf(compressFrame(bytesOf(bytes), 3, bytesOf(prefix)));
      const Digest name = CDC::sha256(bytesOf(frame));
      server.put("files/" + name, frame);
      next.objects[name] = frame;
      next.extension.patches[piece].push_back({name, static_cast<std::int64_t>(frame.size()), std::move(references)});
    };
    if (!file.chunked()) {
      patchOf(file.h, nextSources[i].content, earlier->content, {CDC::sha256(bytesOf(earlier->content))});
      continue;
    }
    const ManifestFile old = entryFor(*earlier);
    std::vector<std::int64_t> oldOffsets{0};
    for (const Chunk& chunk : *old.c) oldOffsets.push_back(oldOffsets.back() + chunk.s);
    std::int64_t offset = 0;
    for (const Chunk& chunk : *file.c) {
      const std::string bytes =
          nextSources[i].content.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(chunk.s));
      const auto at = static_cast<std::size_t>(std::upper_bound(oldOffsets.begin(), oldOffsets.end(), offset) -
                                               oldOffsets.begin() - 1);
      std::string prefix;
      std::vector<Digest> references;
      for (std::size_t k = at == 0 ? 0 : at - 1; k <= std::min(at + 1, old.c->size() - 1); ++k) {
        prefix +=
            earlier->content.substr(static_cast<std::size_t>(oldOffsets[k]), static_cast<std::size_t>((*old.c)[k].s));
        references.push_back((*old.c)[k].h);
      }
      if (std::find(references.begin(), references.end(), chunk.h) == references.end()) {
        patchOf(chunk.h, bytes, prefix, std::move(references));
      }
      offset += chunk.s;
    }
  }
  next.text = encodeManifest(next.manifest, &next.extension);
  server.put("manifest.json", next.text);
}

}  // namespace quill::testing
