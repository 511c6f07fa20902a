#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "chunking/cdc.h"
#include "crypto/sha256.h"

namespace quill {

// One chunk of a cut and its SHA-256.
struct CutChunk {
  ChunkSpan span;
  Sha256Digest digest;
};

// Sees each chunk with its bytes as soon as it is hashed, on whichever thread hashed
// it, in no particular order.
using ChunkSink = std::function<void(const CutChunk& chunk, std::span<const std::uint8_t> bytes)>;

// Cuts bytes as CDC::chunks does and hashes every chunk, on two threads when there is
// enough to share; the chunks come back in the order of the cut. What `sink` throws
// first is thrown once the cut is done.
std::vector<CutChunk> cutBytes(std::span<const std::uint8_t> bytes, const ChunkSink& sink = {});

// Sees the bytes of a file being cut.
using ReadBytes = std::function<void(std::span<const std::uint8_t> bytes)>;

// The same for an open regular file, read through two bounded windows whatever its
// size; `readBytes` sees every byte of the file once, in order, on one thread (a thread
// of its own when the file is large enough to share the work, so that it runs beside
// the cut and the chunks' hashing), all before the cut returns; what it throws first is
// thrown once the cut is done, after what the sink threw. `name` is for the errors.
// Throws std::system_error, also when the file turns out shorter than it was when the
// cut began.
std::vector<CutChunk> cutFile(int fd, const std::filesystem::path& name, const ChunkSink& sink = {},
                              const ReadBytes& readBytes = {});

}  // namespace quill
