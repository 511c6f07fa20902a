// Cutting the members out of a pack of changes, as a download does once its body is
// whole: the pack's frame decoded, then 300 members of about 120 KB each (patches
// against the installed files, frames of their own, pieces as they are) decoded against
// their references, read from the installed game, and checked; against the same members
// decoded one after another, each with a decoder of its own fed the pack's bytes as a
// stream decodes them.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "crypto/sha256.h"
#include "engine/sources/change_pack_target.h"
#include "engine/sources/patch_references.h"
#include "formats/zstd_frame.h"
#include "ratio_reporter.h"
#include "support/change_pack_game.h"
#include "support/temp_dir.h"

namespace quill::bench {
namespace {

constexpr std::size_t memberCount = 300;
constexpr std::size_t fileSize = 96 * 1024;

struct Data {
  testing::TempDir dir;
  testing::ChangePackGame game{dir.path(), memberCount, fileSize, 9};
};

const Data& data() {
  static const Data instance;
  return instance;
}

// Counts what it is given: the benchmark times the decoding, not a disk.
class CountingTarget : public UnitTarget {
 public:
  explicit CountingTarget(std::atomic<std::int64_t>& bytes) : bytes_(bytes) {}
  void write(std::span<const std::uint8_t> bytes) override { bytes_ += std::ssize(bytes); }
  void keep() override {}

 private:
  std::atomic<std::int64_t>& bytes_;
};

std::int64_t piecesSize() {
  std::int64_t size = 0;
  for (const auto& piece : data().game.pieces()) size += std::ssize(piece);
  return size;
}

void CutPackOfChanges(benchmark::State& state) {
  const testing::ChangePackGame& game = data().game;
  std::atomic<std::int64_t> bytes{0};
  const UnitTargets targets = [&](std::size_t) { return std::make_unique<CountingTarget>(bytes); };
  SharedBudget room(ChangePackTarget::decodingRoom, ChangePackTarget::decodingMost);
  const auto decodedSize = static_cast<std::size_t>(game.fetch().changes->decodedSize());
  for (auto _ : state) {
    bytes = 0;
    std::vector<char> kept(memberCount);
    ChangePackTarget target(
        game.fetch(), targets, [](std::size_t) {}, kept, game.root(), room);
    const auto members = std::make_unique_for_overwrite<std::uint8_t[]>(decodedSize);
    std::int64_t decoded = 0;
    if (decodeFrameInto(game.object(), {members.get(), decodedSize}, decoded) != FrameDecoder::Fault::none) {
      state.SkipWithError("the pack did not decode");
    }
    target.write({members.get(), decodedSize});
    target.keep();
    if (bytes != piecesSize()) state.SkipWithError("not every piece came");
  }
  state.SetBytesProcessed(state.iterations() * piecesSize());
}

// The reference: each member decoded as its bytes come out of the pack's stream, one
// after another, by a decoder made for it.
void OneMemberAfterAnother(benchmark::State& state) {
  const testing::ChangePackGame& game = data().game;
  const auto decodedSize = game.fetch().changes->decodedSize();
  for (auto _ : state) {
    std::vector<std::uint8_t> members;
    members.reserve(static_cast<std::size_t>(decodedSize));
    FrameDecoder pack(decodedSize, [&](std::span<const std::uint8_t> bytes) {
      members.insert(members.end(), bytes.begin(), bytes.end());
    });
    pack.feed(game.object());
    if (pack.finish() != FrameDecoder::Fault::none) state.SkipWithError("the pack did not decode");
    std::int64_t bytes = 0;
    for (const ChangeUse& use : game.fetch().changed) {
      const std::span<const std::uint8_t> member = std::span(members).subspan(
          static_cast<std::size_t>(use.member->offset), static_cast<std::size_t>(use.member->s));
      Sha256 digest;
      const auto take = [&](std::span<const std::uint8_t> piece) {
        digest.update(piece);
        bytes += std::ssize(piece);
      };
      if (!use.member->patch && use.member->s == use.pieceSize) {
        take(member);
      } else {
        const std::vector<std::uint8_t> prefix =
            use.references.empty() ? std::vector<std::uint8_t>()
                                   : readPatchReferences(game.root(), use.references, use.referenceBytes);
        FrameDecoder decoder(use.pieceSize, take, prefix);
        decoder.feed(member);
        if (decoder.finish() != FrameDecoder::Fault::none) state.SkipWithError("a member did not decode");
      }
      if (Digest(digest.finish()) != use.member->piece) state.SkipWithError("a member is not its piece");
    }
    if (bytes != piecesSize()) state.SkipWithError("not every piece came");
  }
  state.SetBytesProcessed(state.iterations() * piecesSize());
}

BENCHMARK(OneMemberAfterAnother)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(CutPackOfChanges)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

}  // namespace
}  // namespace quill::bench

int main(int argc, char** argv) {
  const auto& fetch = quill::bench::data().game.fetch();
  std::printf("pack of changes: %zu members, %lld bytes (%lld decoded), pieces %lld bytes\n", fetch.changed.size(),
              static_cast<long long>(fetch.changes->s), static_cast<long long>(fetch.changes->decodedSize()),
              static_cast<long long>(quill::bench::piecesSize()));
  // Members decode side by side, each in one pass: on a machine of a few cores mostly
  // the pass (a tenth), on more the threads too.
  const double limit = std::thread::hardware_concurrency() >= 4 ? 0.6 : 0.95;
  return quill::bench::runWithTargets(argc, argv, {{"CutPackOfChanges", "OneMemberAfterAnother", limit}});
}
