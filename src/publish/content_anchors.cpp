/*
 * Finds how far content has moved between two byte sequences by comparing sampled rolling hashes.
 * Samples are collected with add, and seal sorts them and drops ambiguous ones; shift needs that
 * order for its binary search. The samples given to shift must be cut with the same number of
 * bits, or few hashes would match.
 */
#include "publish/content_anchors.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

#include "chunking/cdc.h"

namespace quill {
namespace {

// Bytes the rolling hash needs before it depends on them alone.
constexpr std::int64_t hashWindow = 64;

}  // namespace

int ContentAnchors::bitsFor(std::int64_t size) {
  // One position in 2^bits is sampled on average, and 2^bits exceeds perSample: 5000 gives 13
  // bits, one in 8192. Below the upper clamp this expects fewer than half of mostSamples.
  const auto perSample = static_cast<std::uint64_t>(std::max<std::int64_t>(size, 1)) / (mostSamples / 2);
  return std::clamp(static_cast<int>(std::bit_width(perSample)), 10, 30);
}

std::vector<ContentAnchors::Sample> ContentAnchors::samplesOf(std::span<const std::uint8_t> bytes, std::int64_t offset,
                                                              int bits) {
  const std::array<std::uint64_t, 256>& gear = CDC::gear();
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  std::vector<Sample> samples;
  std::uint64_t hash = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    hash = (hash << 1) + gear[bytes[i]];
    // Each step shifts older bytes left, so after 64 steps a byte has left the 64-bit hash. Equal
    // windows then hash alike wherever they lie.
    if ((hash & mask) == 0 && static_cast<std::int64_t>(i) + 1 >= hashWindow) {
      samples.emplace_back(hash, offset + static_cast<std::int64_t>(i));
    }
  }
  return samples;
}

void ContentAnchors::add(std::span<const std::uint8_t> bytes, std::int64_t offset) {
  for (const Sample& sample : samplesOf(bytes, offset, bits_)) {
    if (samples_.size() == mostSamples) return;  // an earlier file far larger than the new one
    samples_.push_back(sample);
  }
}

void ContentAnchors::seal() {
  std::sort(samples_.begin(), samples_.end());
  std::vector<Sample> unique;
  for (std::size_t i = 0; i < samples_.size(); ++i) {
    // Compares neighbours in the full sorted list, so every sample of a repeated hash goes, not
    // just the extras: its position would be ambiguous.
    const bool twice = (i > 0 && samples_[i - 1].first == samples_[i].first) ||
                       (i + 1 < samples_.size() && samples_[i + 1].first == samples_[i].first);
    if (!twice) unique.push_back(samples_[i]);
  }
  samples_ = std::move(unique);
}

std::optional<std::int64_t> ContentAnchors::shift(const std::vector<Sample>& samples) const {
  std::vector<std::int64_t> shifts;
  for (const Sample& sample : samples) {
    // The lowest possible offset makes the search land on the hash's entry whatever its position.
    const auto found = std::lower_bound(samples_.begin(), samples_.end(),
                                        Sample{sample.first, std::numeric_limits<std::int64_t>::min()});
    if (found != samples_.end() && found->first == sample.first) shifts.push_back(found->second - sample.second);
  }
  if (shifts.empty()) return std::nullopt;
  // The most common shift; of shifts as common, the lowest.
  std::sort(shifts.begin(), shifts.end());
  std::int64_t best = shifts.front();
  std::size_t bestRun = 0;
  for (std::size_t from = 0; from < shifts.size();) {
    std::size_t to = from;
    while (to < shifts.size() && shifts[to] == shifts[from]) ++to;
    // Equal shifts are adjacent after sorting: 100, 800, 800 gives 800 with a run of two. The
    // strict comparison keeps the lower shift on a tie.
    if (to - from > bestRun) {
      bestRun = to - from;
      best = shifts[from];
    }
    from = to;
  }
  return best;
}

}  // namespace quill
