#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace quill {

// Places of a file's bytes found by their content, to tell where the bytes of a new
// version of the file lay in an earlier one even after bytes were inserted or removed
// before them. A file is sampled where the chunker's rolling hash of the last 64 bytes
// has its low `bits` zero (about once every 2^bits bytes); a sample is the hash and
// where it ends. Samples whose hash occurs twice in the earlier file say nothing and
// are dropped.
// Memory: 16 bytes a sample, at most `mostSamples` kept. Errors: none of its own.
// Threads: `add` and `seal` on one thread; `shift` from any number once sealed.
class ContentAnchors {
 public:
  using Sample = std::pair<std::uint64_t, std::int64_t>;  // the hash, and where it ends
  static constexpr std::size_t mostSamples = std::size_t{1} << 17;

  // The spacing for a file of `size` bytes: about a KiB, or wider in a file of more than
  // 64 MiB, so that it has at most half of mostSamples (as the content falls, about).
  static int bitsFor(std::int64_t size);
  // The samples of `bytes`, which lie at `offset` in their file; the hash starts afresh,
  // so none ends in their first 63 bytes.
  static std::vector<Sample> samplesOf(std::span<const std::uint8_t> bytes, std::int64_t offset, int bits);

  explicit ContentAnchors(int bits) : bits_(bits) {}

  // Bytes of the earlier file at `offset`.
  void add(std::span<const std::uint8_t> bytes, std::int64_t offset);
  void seal();

  // Where the samples of a new piece most often lie in the earlier file, less where they
  // lie in the new one: how far its bytes moved. Nothing when they share no sample.
  std::optional<std::int64_t> shift(const std::vector<Sample>& samples) const;

 private:
  const int bits_;
  std::vector<Sample> samples_;  // sorted by hash once sealed
};

}  // namespace quill
