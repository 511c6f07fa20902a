// Downloading 64 units of about 4 MiB from the in-process test server: verified and
// staged by the engine, against libcurl alone fetching the same URLs into memory,
// four at a time; and the same 64 units as the chunks of one large file, each written
// straight to its place in the file, which is then read back and verified whole.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "chunking/cdc.h"
#include "crypto/hex.h"
#include "crypto/sha256.h"
#include "engine/core/root_places.h"
#include "engine/run/engine_parts.h"
#include "platform/file_io.h"
#include "platform/unique_fd.h"
#include "ratio_reporter.h"
#include "support/test_server.h"

namespace quill::bench {
namespace {

// The reference's way to store a body: a file of its own, flushed to disk.
void writeFileSynced(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
  writeAll(fd.get(), bytes, path);
  if (::fsync(fd.get()) != 0) throw std::system_error(errno, std::generic_category(), "cannot flush " + path.string());
}

constexpr int unitCount = 64;

struct Store {
  testing::TestServer server;
  Manifest manifest{"1", 1, std::nullopt, "Quillmoor.app", std::nullopt, {}, std::nullopt};
  // One file made of the same bytes, the units its chunks.
  Manifest chunked{"1", 1, std::nullopt, "Quillmoor.app", std::nullopt, {}, std::nullopt};
  std::vector<std::string> urls;
  std::filesystem::path root = std::filesystem::temp_directory_path() / "quill-bench-download";

  Store() {
    std::uint64_t state = 7;
    Sha256 whole;
    ManifestFile large{"large.pak", 0, {}, std::nullopt, std::vector<Chunk>{}};
    for (int i = 0; i < unitCount; ++i) {
      // About 4 MiB each, like the chunks of a large file.
      std::string body(4'000'000 + static_cast<std::size_t>(i) * 3'000, '\0');
      for (auto& c : body) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        c = static_cast<char>(state >> 56);
      }
      const std::string h = CDC::sha256({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
      manifest.files.push_back({"unit" + std::to_string(i), static_cast<std::int64_t>(body.size()), h, std::nullopt,
                                std::nullopt});
      whole.update({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
      large.c->push_back({h, static_cast<std::int64_t>(body.size())});
      large.s += static_cast<std::int64_t>(body.size());
      server.put("files/" + h, std::move(body));
      urls.push_back(server.base() + "files/" + h);
    }
    large.h = encodeHex(whole.finish());
    chunked.files.push_back(std::move(large));
  }
  ~Store() { std::filesystem::remove_all(root); }
};

Store& store() {
  static Store instance;
  return instance;
}

std::size_t intoString(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

void CurlReference(benchmark::State& state) {
  const auto& urls = store().urls;
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    {
      std::vector<std::jthread> workers;
      for (int w = 0; w < UpdaterOptions::defaultParallel; ++w) {
        workers.emplace_back([&] {
          CURL* easy = curl_easy_init();
          for (std::size_t i = next++; i < urls.size(); i = next++) {
            std::string body;
            curl_easy_setopt(easy, CURLOPT_URL, urls[i].c_str());
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &intoString);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
            curl_easy_perform(easy);
            benchmark::DoNotOptimize(body.data());
          }
          curl_easy_cleanup(easy);
        });
      }
    }
  }
}

// The disk's share: the same bytes written to 64 files and flushed, four at a time.
// Staging flushes every unit before it takes its name, so this is a floor too.
void WriteAndSyncReference(benchmark::State& state) {
  Store& data = store();
  std::vector<std::string> bodies;
  for (const ManifestFile& file : data.manifest.files) bodies.emplace_back(static_cast<std::size_t>(file.s), 'w');
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(data.root);
    std::filesystem::create_directories(data.root);
    state.ResumeTiming();
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> workers;
    for (int w = 0; w < UpdaterOptions::defaultParallel; ++w) {
      workers.emplace_back([&] {
        for (std::size_t i = next++; i < bodies.size(); i = next++) {
          writeFileSynced(data.root / std::to_string(i),
                          {reinterpret_cast<const std::uint8_t*>(bodies[i].data()), bodies[i].size()});
        }
      });
    }
  }
}

// Resident memory of this process in bytes.
std::int64_t residentBytes() {
  std::ifstream status("/proc/self/statm");
  std::int64_t pages = 0, resident = 0;
  status >> pages >> resident;
  return resident * 4096;
}

// Stages `manifest` into a fresh root once per iteration; reports the growth of
// resident memory at its peak.
void stageEachIteration(benchmark::State& state, const Manifest& manifest) {
  Store& data = store();
  std::int64_t peakGrowth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(data.root);
    const UpdaterOptions options{.root = data.root, .base = *BaseUrl::parse(data.server.base())};
    const RootFolder folder(data.root, true);
    const EventSink quiet;
    KeepThisLauncher noHandOver;
    std::optional<InstallLock> noLock;
    EngineParts parts(options, folder, quiet, noHandOver, noLock);
    const std::int64_t baseline = residentBytes();
    std::atomic<bool> running{true};
    std::atomic<std::int64_t> peak{baseline};
    std::jthread sampler([&] {
      while (running) {
        peak = std::max(peak.load(), residentBytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    state.ResumeTiming();

    parts.download.stage(RootPlaces::appName(manifest), listOf(manifest.files));

    state.PauseTiming();
    running = false;
    sampler.join();
    peakGrowth = std::max(peakGrowth, peak.load() - baseline);
    state.ResumeTiming();
  }
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(peakGrowth) / (1 << 20);
}

void DownloadUnits(benchmark::State& state) { stageEachIteration(state, store().manifest); }

void DownloadChunkedFile(benchmark::State& state) { stageEachIteration(state, store().chunked); }

BENCHMARK(CurlReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(WriteAndSyncReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(DownloadUnits)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(DownloadChunkedFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

}  // namespace
}  // namespace quill::bench

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  quill::bench::store();  // made before anything is timed
  return quill::bench::runWithTargets(argc, argv,
                                      {
                                          {"DownloadUnits", "CurlReference", 1.5},
                                          // for information: how close staging comes to the disk's own speed
                                          {"DownloadUnits", "WriteAndSyncReference", 1.5},
                                          // the rebuild reads every byte back and hashes it once more;
                                          // with a file per chunk this was 1.9-2.0 on the machine it was written on
                                          {"DownloadChunkedFile", "DownloadUnits", 2.0},
                                      });
}
