// Reading and writing the JSON formats, and planning a first install of the same
// 100,000 files, against simdjson's bare parse of the manifest's bytes.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>

#include "engine/download_plan.h"
#include "engine/transfer_plan.h"
#include "formats/decode.h"
#include "formats/encode.h"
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
    const simdjson::padded_string padded(json);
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

BENCHMARK(SimdjsonParse)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(DecodeManifest)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(EncodeInstalledState)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(PlanFirstInstall)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

}  // namespace
}  // namespace quill::bench

int main(int argc, char** argv) {
  std::printf("manifest of %zu files: %zu bytes\n", quill::bench::fileCount, quill::bench::data().json.size());
  return quill::bench::runWithTargets(argc, argv,
                                      {
                                          {"DecodeManifest", "SimdjsonParse", 3.0},
                                          {"EncodeInstalledState", "SimdjsonParse", 3.0},
                                          {"PlanFirstInstall", "SimdjsonParse", 1.0},
                                      });
}
