// Reading and writing the JSON formats (decoding under Windows' name rules too, against
// the plain decode), and planning a first install of the same
// 100,000 files, against simdjson's bare parse of the manifest's bytes; decoding a
// compressed copy's frame of 8 MiB held whole, as a launcher does, with the publisher's
// window of 1 MiB against a window as large as the piece (older stores').
#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <zstd.h>

#include <bit>
#include <cstdio>
#include <memory>

#include "engine/plans/download_plan.h"
#include "engine/plans/transfer_plan.h"
#include "formats/decode.h"
#include "formats/encode.h"
#include "formats/zstd_frame.h"
#include "manifest_generator.h"
#include "ratio_reporter.h"

namespace quill::bench {
namespace {

constexpr std::size_t fileCount = 100'000;

struct Data {
  Manifest manifest = generateManifest(fileCount);
  std::string json = encodeManifest(manifest);
  InstalledState state = installedStateFor(manifest);
  FileStamps stamps = stampsOf(manifest, state);

  static FileStamps stampsOf(const Manifest& manifest, const InstalledState& state) {
    FileStamps table(manifest.files);
    for (const ManifestFile& file : manifest.files) table.set(file, state.stamps.at(file.p));
    return table;
  }
};

const Data& data() {
  static const Data instance;
  return instance;
}

// The reference: parse only, with a fresh parser as the decoder uses one.
void SimdjsonParse(benchmark::State& state) {
  const std::string& json = data().json;
  for (auto _ : state) {
    simdjson::dom::parser parser;
    // simdjson may read a little beyond the end of its input, so the text is copied into a buffer
    // with spare room. That copy is part of the reference time.
    const simdjson::padded_string padded(json);
    // The element points into the parser's own document, so it can be used only while this
    // iteration's parser exists.
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}

void DecodeManifest(benchmark::State& state) {
  const std::string& json = data().json;
  for (auto _ : state) benchmark::DoNotOptimize(decodeManifest(json));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}

// The same as a launcher on Windows decodes it: every name also held to Windows' rules,
// the clashes of paths and folders among them.
void DecodeManifestWindowsNames(benchmark::State& state) {
  const std::string& json = data().json;
  for (auto _ : state) benchmark::DoNotOptimize(decodeManifest(json, FileNameRules::windows));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}

// As an install writes it: the manifest and its table of stamps, handed on in pieces.
void EncodeInstalledState(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    size = 0;
    encodeInstalledState(data().manifest, data().stamps, std::nullopt, [&](std::string_view piece) {
      size += piece.size();
      benchmark::DoNotOptimize(piece.data());
    });
  }
  state.counters["bytes"] = static_cast<double>(size);
}

// Every file to fetch, nothing installed or staged, no store extension.
void PlanFirstInstall(benchmark::State& state) {
  const Manifest& manifest = data().manifest;
  const FileList todo = listOf(manifest.files);
  const InstalledChunks noChunks;
  const std::unordered_map<std::string, Stamp> noStamps;
  for (auto _ : state) {
    const DownloadPlan plan = planDownload(todo, noChunks, {});
    benchmark::DoNotOptimize(planTransfer(plan.units, manifest.files, nullptr, {noChunks, noStamps, manifest.app}));
  }
}

// Lines of words and numbers, as game data in text often is.
std::vector<std::uint8_t> wordyPiece(std::size_t size) {
  static constexpr std::string_view words[] = {"mesh ", "texture ", "level ", "spawn ", "quill ", "moor\n"};
  std::vector<std::uint8_t> bytes;
  bytes.reserve(size + 16);
  std::uint64_t seed = 7;
  while (bytes.size() < size) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    const std::string_view word = words[(seed >> 33) % 6];
    bytes.insert(bytes.end(), word.begin(), word.end());
    const std::string number = std::to_string((seed >> 40) % 10'000);
    bytes.insert(bytes.end(), number.begin(), number.end());
  }
  bytes.resize(size);
  return bytes;
}

struct Frames {
  std::vector<std::uint8_t> piece = wordyPiece(std::size_t{8} << 20);
  std::vector<std::uint8_t> small = compressFrame(piece, 3);
  std::vector<std::uint8_t> large = windowOfThePiece(piece);

  static std::vector<std::uint8_t> windowOfThePiece(const std::vector<std::uint8_t>& bytes) {
    const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, std::bit_width(std::bit_ceil(bytes.size())) - 1);
    std::vector<std::uint8_t> frame(ZSTD_compressBound(bytes.size()));
    frame.resize(ZSTD_compress2(context.get(), frame.data(), frame.size(), bytes.data(), bytes.size()));
    return frame;
  }
};

const Frames& frames() {
  static const Frames instance;
  return instance;
}

void decodeHeld(benchmark::State& state, const std::vector<std::uint8_t>& frame) {
  const auto size = static_cast<std::int64_t>(frames().piece.size());
  for (auto _ : state) {
    std::int64_t out = 0;
    FrameDecoder decoder(size, [&](std::span<const std::uint8_t> bytes) { out += std::ssize(bytes); });
    decoder.feed(frame);
    if (decoder.finish() != FrameDecoder::Fault::none || out != size) state.SkipWithError("not the piece");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["window"] = static_cast<double>(frameWindow(frame, size));
}

void DecodeFrameWindowOfThePiece(benchmark::State& state) { decodeHeld(state, frames().large); }
void DecodeFrameSmallWindow(benchmark::State& state) { decodeHeld(state, frames().small); }

BENCHMARK(SimdjsonParse)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(DecodeManifest)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(DecodeManifestWindowsNames)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(EncodeInstalledState)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(PlanFirstInstall)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(DecodeFrameWindowOfThePiece)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(DecodeFrameSmallWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

}  // namespace
}  // namespace quill::bench

int main(int argc, char** argv) {
  std::printf("manifest of %zu files: %zu bytes\n", quill::bench::fileCount, quill::bench::data().json.size());
  return quill::bench::runWithTargets(argc, argv,
                                      {
                                          {"DecodeManifest", "SimdjsonParse", 3.0},
                                          {"DecodeManifestWindowsNames", "DecodeManifest", 1.6},
                                          {"EncodeInstalledState", "SimdjsonParse", 3.0},
                                          {"PlanFirstInstall", "SimdjsonParse", 1.0},
                                          // A small window costs the decoder no time.
                                          {"DecodeFrameSmallWindow", "DecodeFrameWindowOfThePiece", 1.2},
                                      });
}
