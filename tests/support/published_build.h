/*
 * Turns in-memory contents into a small build and puts it on a TestServer. entryFor hashes a
 * source and, when it is marked chunked, cuts it with CDC; publish stores the bodies under those
 * same digests and then encodes the manifest that names them. The manifest is returned as well, so
 * a test can compare against it without fetching it.
 */
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "chunking/cdc.h"
#include "formats/encode.h"
#include "formats/records.h"
#include "support/test_server.h"

namespace quill::testing {

// Each 64-bit draw fills eight characters, lowest byte first. The bound on k cuts the last draw
// short: a size of 10 takes eight bytes from the first draw and two from the second.
inline std::string randomText(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t value = generator();
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) text[i + k] = static_cast<char>(value >> (8 * k));
  }
  return text;
}

// Only a view: the string must outlive the span.
inline std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct SourceFile {
  std::string p;
  std::string content;
  bool chunked = false;
  bool x = false;
};

// The manifest entry of a file, cut into chunks the way the publisher cuts it.
inline ManifestFile entryFor(const SourceFile& source) {
  ManifestFile file{source.p, static_cast<std::int64_t>(source.content.size()), CDC::sha256(bytesOf(source.content)),
                    source.x ? std::optional<bool>(true) : std::nullopt, std::nullopt};
  if (source.chunked) {
    file.c.emplace();
    for (const ChunkSpan& span : CDC::chunks(bytesOf(source.content))) {
      const auto piece =
          bytesOf(source.content).subspan(static_cast<std::size_t>(span.offset), static_cast<std::size_t>(span.length));
      file.c->push_back({CDC::sha256(piece), span.length});
    }
  }
  return file;
}

// Publishes a build on the test server: every file and chunk under files/{digest},
// and manifest.json.
inline Manifest publish(TestServer& server, const std::vector<SourceFile>& sources,
                        const std::string& app = "Quillmoor.app", std::int64_t build = 11) {
  Manifest manifest{"0.3." + std::to_string(build), build, 2, app, std::nullopt, {}, std::nullopt};
  for (const SourceFile& source : sources) {
    const ManifestFile file = entryFor(source);
    server.put("files/" + file.h, source.content);
    if (file.c) {
      // Chunks carry a length but no offset, so the running sum finds each one; this relies on the
      // cuts following each other without gaps.
      std::int64_t offset = 0;
      for (const Chunk& chunk : *file.c) {
        server.put("files/" + chunk.h,
                   source.content.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(chunk.s)));
        offset += chunk.s;
      }
    }
    manifest.files.push_back(file);
  }
  server.put("manifest.json", encodeManifest(manifest));
  return manifest;
}

}  // namespace quill::testing
