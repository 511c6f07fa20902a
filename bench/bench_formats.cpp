// Reading and writing the JSON formats against simdjson's bare parse of the same bytes.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>

#include "formats/decode.h"
#include "formats/encode.h"
#include "manifest_generator.h"
#include "ratio_reporter.h"

namespace quill::bench {
namespace {

constexpr std::size_t fileCount = 100'000;

// The order of the members matters: json and state are both computed from manifest, so it has to
// be declared, and thus initialised, before them.
struct Data {
  Manifest manifest = generateManifest(fileCount);
  std::string json = encodeManifest(manifest);
  InstalledState state = installedStateFor(manifest);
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

void EncodeInstalledState(benchmark::State& state) {
  const InstalledState& installed = data().state;
  // Kept outside the loop so that the size of the last encoding is still known when the counter is
  // set.
  std::size_t size = 0;
  for (auto _ : state) {
    const std::string encoded = encodeInstalledState(installed);
    size = encoded.size();
    benchmark::DoNotOptimize(encoded);
  }
  // The size of one encoded state, not a total over the iterations.
  state.counters["bytes"] = static_cast<double>(size);
}

BENCHMARK(SimdjsonParse)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(DecodeManifest)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(EncodeInstalledState)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

}  // namespace
}  // namespace quill::bench

int main(int argc, char** argv) {
  // This first call to data() also generates the manifest, its JSON and the installed state, so
  // none of that work falls into a timed loop.
  std::printf("manifest of %zu files: %zu bytes\n", quill::bench::fileCount, quill::bench::data().json.size());
  // Both ratios use the parse of the manifest's JSON as their unit, although the installed state
  // carries a stamp for each file besides the manifest. If the parse takes 50 ms, each of the two
  // has up to 150 ms.
  return quill::bench::runWithTargets(argc, argv,
                                      {
                                          {"DecodeManifest", "SimdjsonParse", 3.0},
                                          {"EncodeInstalledState", "SimdjsonParse", 3.0},
                                      });
}
