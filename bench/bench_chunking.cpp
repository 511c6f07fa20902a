// Chunking and hashing against one plain OpenSSL SHA-256 pass over the same 256 MiB, and
// the one read of a changed file that gives its digest and its chunk index against
// hashing it and then cutting it.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include "bench_data.h"
#include "chunking/cdc.h"
#include "chunking/file_digest.h"
#include "chunking/local_chunk_index.h"
#include "ratio_reporter.h"

namespace quill::bench {
namespace {

void Sha256Reference(benchmark::State& state) {
  const auto& buffer = randomBuffer();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  for (auto _ : state) {
    SHA256(buffer.data(), buffer.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  // The library wants the total over all iterations, not the size of one pass: 10 iterations count
  // as 2,560 MiB.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

void CdcChunks(benchmark::State& state) {
  const auto& buffer = randomBuffer();
  for (auto _ : state) benchmark::DoNotOptimize(CDC::chunks(buffer));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

void LocalChunkIndex(benchmark::State& state) {
  const auto& file = randomFile();
  // The descriptor is opened anew in each iteration, inside the timing, because reading moves its
  // offset. The temporary UniqueFd lives until the end of the full expression, so the descriptor
  // stays open for the whole call.
  for (auto _ : state) benchmark::DoNotOptimize(chunkIndexOf(openRandomFile().get(), file));
  // The file holds exactly the bytes of the buffer, so the buffer's size is also the number of
  // bytes read from disk.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * randomBuffer().size()));
}

void FileDigest(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sha256Of(openRandomFile().get()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * randomBuffer().size()));
}

// What a check that finds a chunked file changed would read twice without the one pass.
void FileDigestThenIndex(benchmark::State& state) {
  const auto& file = randomFile();
  for (auto _ : state) {
    benchmark::DoNotOptimize(sha256Of(openRandomFile().get()));
    benchmark::DoNotOptimize(chunkIndexOf(openRandomFile().get(), file));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * randomBuffer().size()));
}

void FileDigestAndIndex(benchmark::State& state) {
  const auto& file = randomFile();
  for (auto _ : state) benchmark::DoNotOptimize(digestAndChunkIndexOf(openRandomFile().get(), file));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * randomBuffer().size()));
}

BENCHMARK(Sha256Reference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(CdcChunks)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(LocalChunkIndex)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(FileDigest)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(FileDigestThenIndex)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(FileDigestAndIndex)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

}  // namespace
}  // namespace quill::bench

int main(int argc, char** argv) {
  quill::bench::randomFile();  // made before anything is timed
  return quill::bench::runWithTargets(argc, argv,
                                      {
                                          {"CdcChunks", "Sha256Reference", 0.6},
                                          {"LocalChunkIndex", "Sha256Reference", 1.0},
                                          // at least 0.9 x the reference's throughput
                                          {"FileDigest", "Sha256Reference", 1.0 / 0.9},
                                          // one read costs little more than its digest, not both passes
                                          {"FileDigestAndIndex", "FileDigestThenIndex", 0.65},
                                          {"FileDigestAndIndex", "Sha256Reference", 1.2},
                                      });
}
