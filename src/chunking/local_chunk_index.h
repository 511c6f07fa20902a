#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>

#include "chunking/cdc.h"
#include "crypto/digest.h"

namespace quill {

// Chunk digest -> where the first chunk with that digest lies in the file.
using ChunkIndex = std::unordered_map<Digest, ChunkSpan>;

// Cuts bytes already in memory the way the publisher cuts a file and indexes their
// chunks by digest.
ChunkIndex chunkIndexOf(std::span<const std::uint8_t> bytes);

// The same for an open regular file, read through bounded windows: memory stays small
// whatever its size. `name` is for the errors. Throws std::system_error.
ChunkIndex chunkIndexOf(int fd, const std::filesystem::path& name);

// A file's SHA-256, as sha256Of gives it, and its chunk index, as chunkIndexOf gives it.
struct DigestAndIndex {
  std::string digest;
  ChunkIndex index;
};

// Both from one read of an open regular file through the same bounded windows: the
// whole file's digest is taken on a thread of its own beside the cut, so that the read
// costs little more than the digest alone; `hashed`, when given, is told of each block
// of bytes as it is hashed, on that thread. `name` is for the errors. Throws
// std::system_error, also when the file turns out shorter than it was when the read began.
DigestAndIndex digestAndChunkIndexOf(int fd, const std::filesystem::path& name,
                                     const std::function<void(std::size_t bytes)>& hashed = {});

}  // namespace quill
