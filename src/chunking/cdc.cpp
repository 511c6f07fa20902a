/*
 * Cuts a buffer at places chosen by a hash of the bytes just before them, so equal content tends
 * to be cut alike even when it has moved. chunks starts each piece where cutEnd ended the last,
 * and cutEnd draws on the table from gear.
 */
#include "chunking/cdc.h"

#include <algorithm>

#include "crypto/hex.h"
#include "crypto/sha256.h"

namespace quill::CDC {

const std::array<std::uint64_t, 256>& gear() {
  // Built on the first call; the language makes this initialisation thread-safe, so several
  // threads may start cutting at once.
  static const std::array<std::uint64_t, 256> table = [] {
    std::array<std::uint64_t, 256> entries{};
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::uint8_t byte = static_cast<std::uint8_t>(i);
      const Sha256Digest digest = Sha256::of({&byte, 1});
      std::uint64_t value = 0;
      for (std::size_t k = 0; k < 8; ++k) value = (value << 8) | digest[k];
      entries[i] = value;
    }
    return entries;
  }();
  return table;
}

std::int64_t cutEnd(std::span<const std::uint8_t> buffer, std::int64_t start) {
  const auto size = static_cast<std::int64_t>(buffer.size());
  const std::int64_t end = std::min(start + maxSize, size);
  if (start + minSize >= end) return end;

  const auto& table = gear();
  const std::uint8_t* const first = buffer.data();
  const std::uint8_t* const stop = first + end;
  std::uint64_t hash = 0;
  // One shift-add per byte: the hash is the only loop-carried dependency.
  for (const std::uint8_t* p = first + start + minSize; p < stop; ++p) {
    // Each shift pushes older bytes upwards, so the 20 bits under the mask depend on the last 20
    // bytes alone.
    hash = (hash << 1) + table[*p];
    if ((hash & mask) == 0) return (p - first) + 1;
  }
  return end;
}

std::vector<ChunkSpan> chunks(std::span<const std::uint8_t> buffer) {
  std::vector<ChunkSpan> list;
  const auto size = static_cast<std::int64_t>(buffer.size());
  // Every chunk but the last has at least minSize + 1 bytes, so this covers the highest possible
  // count.
  list.reserve(static_cast<std::size_t>(size / (minSize + 1) + 1));
  for (std::int64_t start = 0; start < size;) {
    const std::int64_t end = cutEnd(buffer, start);
    list.push_back({start, end - start});
    start = end;
  }
  return list;
}

std::string hex(std::span<const std::uint8_t> bytes) { return encodeHex(bytes); }

std::string sha256(std::span<const std::uint8_t> buffer) { return hex(Sha256::of(buffer)); }

}  // namespace quill::CDC
