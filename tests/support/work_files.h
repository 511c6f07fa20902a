#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/staging/work_file.h"
#include "formats/records.h"
#include "platform/file_io.h"
#include "support/temp_dir.h"

namespace quill::testing {

// Where a record in "staging/chunks" says a chunk lies.
struct RecordedChunk {
  std::filesystem::path workFile;
  std::int64_t offset = 0;
  std::int64_t length = 0;
};

// Every chunk the records in `chunksFolder` name, by digest.
inline std::multimap<Digest, RecordedChunk> recordedChunks(const std::filesystem::path& chunksFolder) {
  std::multimap<Digest, RecordedChunk> chunks;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(chunksFolder, ignored)) {
    if (entry.path().extension() != ".ranges") continue;
    const std::filesystem::path workFile = std::filesystem::path(entry.path()).replace_extension(".part");
    for (const RecordedRange& range : parseRanges(readFile(entry.path()))) {
      chunks.emplace(range.digest, RecordedChunk{workFile, range.offset, range.length});
    }
  }
  return chunks;
}

// The bytes at a recorded place.
inline std::string bytesAt(const RecordedChunk& chunk) {
  return readFile(chunk.workFile)
      .substr(static_cast<std::size_t>(chunk.offset), static_cast<std::size_t>(chunk.length));
}

// An earlier run's work file for the file of digest `h`, holding `content`, with a
// record naming `recorded` (offset and chunk) in the record's own words.
inline void writeWork(const std::filesystem::path& chunksFolder, const Digest& h, const std::string& content,
                      const std::vector<std::pair<std::int64_t, Chunk>>& recorded) {
  writeFile(chunksFolder / (h + ".part"), content);
  std::string record;
  for (const auto& [offset, chunk] : recorded) {
    record += std::to_string(offset) + " " + std::to_string(chunk.s) + " " + chunk.h + "\n";
  }
  writeFile(chunksFolder / (h + ".ranges"), record);
}

// Each chunk of `file` with its offset, in file order.
inline std::vector<std::pair<std::int64_t, Chunk>> placedChunks(const ManifestFile& file) {
  std::vector<std::pair<std::int64_t, Chunk>> placed;
  std::int64_t offset = 0;
  for (const Chunk& chunk : *file.c) {
    placed.emplace_back(offset, chunk);
    offset += chunk.s;
  }
  return placed;
}

}  // namespace quill::testing
