// The installed-file check of 20,000 small files whose stamps all match, against
// lstat of the same 20,000 paths.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "chunking/cdc.h"
#include "chunking/file_digest.h"
#include "engine/core/root_places.h"
#include "engine/install/installed_check.h"
#include "platform/file_system_facts.h"
#include "ratio_reporter.h"

namespace quill::bench {
namespace {

// The files are spread 400 to a folder over 50 folders, and both benchmarks go through all of them
// in each iteration.
constexpr int fileCount = 20'000;

// The members that check is built from stand before it, so they are destroyed after it.
struct Tree {
  std::filesystem::path root = std::filesystem::temp_directory_path() / "quill-bench-check";
  std::optional<RootFolder> folder;
  std::optional<StagingArea> staging;
  const EventSink quiet;
  std::optional<InstalledCheck> check;
  Manifest manifest{"1", 1, std::nullopt, "Quillmoor.app", std::nullopt, {}, std::nullopt};
  std::optional<FileStamps> stamps;
  std::vector<std::string> paths;

  // Whatever an interrupted earlier run left under the fixed root is cleared first, so that only
  // files written here are measured.
  Tree() {
    std::filesystem::remove_all(root);
    folder.emplace(root, true);
    staging.emplace(*folder);
    check.emplace(*folder, *staging, false, executableBits, quiet);
    std::map<std::string, Stamp> recorded;
    const auto app = root / RootPlaces::appName(manifest);
    for (int i = 0; i < fileCount; ++i) {
      char name[64];
      // The folder comes from i % 50: file 123 becomes pack23/asset00123.dat.
      std::snprintf(name, sizeof name, "Contents/Resources/pack%02d/asset%05d.dat", i % 50, i);
      const std::string content = "asset " + std::to_string(i);
      const auto path = app / name;
      std::filesystem::create_directories(path.parent_path());
      // The unnamed stream closes at the end of this statement, so the content is written out
      // before the file's status is read for its stamp.
      std::ofstream(path) << content;
      const std::string h = CDC::sha256({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
      manifest.files.push_back({name, static_cast<std::int64_t>(content.size()), h, std::nullopt, std::nullopt});
      recorded[name] =
          Stamp{h, static_cast<std::int64_t>(content.size()), mtime(entryStatus(path).value_or(FileStatus{}))};
      paths.push_back(path.string());
    }
    // Sorting by path moves pack00/asset00050 ahead of pack01/asset00001. The stamp table is made
    // from the list in this final order, and recorded is keyed by path, so each file still finds
    // its own stamp.
    std::sort(manifest.files.begin(), manifest.files.end(), [](const auto& a, const auto& b) { return a.p < b.p; });
    stamps.emplace(manifest.files);
    for (const ManifestFile& file : manifest.files) stamps->set(file, recorded.at(file.p));
  }
  ~Tree() { std::filesystem::remove_all(root); }
};

Tree& tree() {
  static Tree instance;
  return instance;
}

void LstatReference(benchmark::State& state) {
  const auto& paths = tree().paths;
  for (auto _ : state) {
    struct stat info {};
    // Handing over the result keeps the compiler from treating the call as unused.
    for (const auto& path : paths) benchmark::DoNotOptimize(::lstat(path.c_str(), &info));
  }
}

void CheckUpToDate(benchmark::State& state) {
  Tree& data = tree();
  for (auto _ : state) {
    const auto result = data.check->check(data.manifest, data.manifest.app, *data.stamps);
    // Anything to fetch means the tree did not count as up to date, so the run is reported as an
    // error.
    if (!result.fetch.empty()) state.SkipWithError("files to fetch in an up-to-date tree");
    benchmark::DoNotOptimize(result);
  }
}

BENCHMARK(LstatReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(CheckUpToDate)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

}  // namespace
}  // namespace quill::bench

int main(int argc, char** argv) {
  quill::bench::tree();  // made before anything is timed
  // The limit is a ratio of times: against 20 ms of lstat calls the check may take 30 ms.
  return quill::bench::runWithTargets(argc, argv, {{"CheckUpToDate", "LstatReference", 1.5}});
}
