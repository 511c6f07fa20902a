#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quill {

// One piece of a buffer: where it starts and how long it is.
struct ChunkSpan {
  std::int64_t offset = 0;
  std::int64_t length = 0;
  bool operator==(const ChunkSpan&) const = default;
};

// The content-defined chunker and the digest helpers. Boundaries must agree bit for
// bit with the publishing side, or no chunk of an installed file is ever reused.
namespace CDC {

inline constexpr std::int64_t minSize = 0x40000;          // bytes at a chunk's start the hash never sees
inline constexpr std::int64_t maxSize = 0x400000;         // a chunk is cut here at the latest
inline constexpr std::uint64_t mask = 0xFFFFF;            // a boundary is where these bits of the hash are 0
inline constexpr std::int64_t chunkFilesFrom = 0x800000;  // files from this size on are published in chunks

// Entry i: the first 8 bytes of SHA-256 of the single byte i, big-endian.
const std::array<std::uint64_t, 256>& gear();

// Where the chunk that starts at `start` ends (exclusive); start must be below the size.
std::int64_t cutEnd(std::span<const std::uint8_t> buffer, std::int64_t start);

// The whole buffer cut into chunks, in order.
std::vector<ChunkSpan> chunks(std::span<const std::uint8_t> buffer);

// Bytes as lower-case hexadecimal, two digits each.
std::string hex(std::span<const std::uint8_t> bytes);

// SHA-256 of the buffer as 64 lower-case hexadecimal characters.
std::string sha256(std::span<const std::uint8_t> buffer);

}  // namespace CDC
}  // namespace quill
