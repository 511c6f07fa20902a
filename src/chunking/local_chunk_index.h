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
// whatever its size. `readBytes`, when given, sees every byte once, in order, on the
// calling thread (the whole file's digest can be taken in the same read). `name` is
// for the errors. Throws std::system_error.
ChunkIndex chunkIndexOf(int fd, const std::filesystem::path& name,
                        const std::function<void(std::span<const std::uint8_t>)>& readBytes = {});

}  // namespace quill
