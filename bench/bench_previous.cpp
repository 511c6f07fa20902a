// Keeping the build an update replaces, and going back to it, through the engine against
// nginx, on a game of 1,000 small files and two 200 MiB chunked files:
// - the cost of keeping: the update to build 2 (100 small files changed, 20 removed,
//   1 MiB changed in the middle of each large file) with the default budget, against
//   the same update keeping nothing, and the step keeping adds alone against that update;
// - going back to build 1 offline, from what that update kept, against taking build 1
//   back through the store after an update that kept nothing: build 1's folder
//   published again, as build 3. Both keep what they replace, by the default budget.
// Each pair runs on loopback, on loopback with the page cache dropped before every run
// (as root; otherwise the run says so), and on a line that holds each direction 20 ms.
// Every run starts from a fresh copy of its install, made untimed. Other work shares
// this machine, so the ratios are of medians, of nine repetitions.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "bench_files.h"
#include "engine/core/disk_room.h"
#include "engine/install/previous_build.h"
#include "engine/staging/work_file.h"
#include "engine/updater.h"
#include "formats/decode.h"
#include "platform/file_io.h"
#include "publish/publisher.h"
#include "ratio_reporter.h"
#include "support/delay_proxy.h"
#include "support/nginx_server.h"

namespace quill::bench {
namespace {

namespace fs = std::filesystem;

constexpr int smallFiles = 1'000;
constexpr std::size_t largeSize = std::size_t{200} << 20;
constexpr std::chrono::milliseconds oneWay{20};

fs::path smallFile(const fs::path& app, int i) {
  return app / "Contents/Resources" / ("pack" + std::to_string(i % 10)) / ("file" + std::to_string(i));
}

// Build 1: the executable, the small files (16 to 208 KiB) and the two large ones.
void makeBuild1(const fs::path& app) {
  const fs::path executable = app / "Contents/MacOS/Quillmoor";
  fs::create_directories(executable.parent_path());
  std::ofstream(executable) << "#!/bin/sh\n";
  fs::permissions(executable, fs::perms(0755));
  writeRandom(app / "Contents/Resources/one.pak", largeSize, 1);
  writeRandom(app / "Contents/Resources/two.pak", largeSize, 2);
  for (int i = 0; i < smallFiles; ++i) {
    writeRandom(smallFile(app, i), (16 + (i * 7919) % 193) * 1024, 100 + static_cast<std::uint64_t>(i));
  }
}

// `length` bytes of `path` at `offset` replaced by others, the file's size kept.
void overwrite(const fs::path& path, std::size_t offset, std::size_t length, std::uint64_t seed) {
  const fs::path patch = path.string() + ".new";
  writeRandom(patch, length, seed);
  run("dd if='" + patch.string() + "' of='" + path.string() + "' bs=1M seek=" + std::to_string(offset >> 20) +
      " conv=notrunc status=none");
  fs::remove(patch);
}

// Build 2 from a copy of build 1: 100 small files changed, 20 removed, 1 MiB changed in
// the middle of each large file.
void makeBuild2(const fs::path& from, const fs::path& app) {
  fs::create_directories(app.parent_path());
  run("cp -a '" + from.string() + "' '" + app.string() + "'");
  for (int i = 0; i < smallFiles; ++i) {
    if (i % 10 == 3) writeRandom(smallFile(app, i), fs::file_size(smallFile(app, i)), 5'000 + i);
    if (i % 50 == 7) fs::remove(smallFile(app, i));
  }
  overwrite(app / "Contents/Resources/one.pak", largeSize / 2, 1 << 20, 11);
  overwrite(app / "Contents/Resources/two.pak", largeSize / 2, 1 << 20, 12);
}

void publishBuild(const fs::path& app, const fs::path& store, std::int64_t build) {
  PublishRequest request;
  request.appDir = app;
  request.storeDir = store;
  request.version = std::to_string(build) + ".0";
  request.build = build;
  publish(request);
}

// A store served by nginx, straight and through the delaying line.
struct Served {
  testing::NginxServer nginx;
  testing::DelayProxy line;
  explicit Served(const fs::path& store) : nginx(store), line(nginx.port(), oneWay) {}
};

enum class Line { warm, cold, delayed };

// The game, its two stores and the installs the runs start from, made once.
struct Game {
  fs::path work = fs::temp_directory_path() / "quill-bench-previous";
  fs::path build1 = work / "source/1/Quillmoor.app";
  fs::path build2 = work / "source/2/Quillmoor.app";
  fs::path runRoot = work / "run";
  // Builds 1 and 2, and beside it the same store with build 1 published again as build 3.
  std::unique_ptr<Served> store;
  std::unique_ptr<Served> storeAgain;
  fs::path installed1 = work / "installed-1";      // build 1, nothing kept
  fs::path keptAll = work / "installed-2-kept";    // build 2, build 1 kept
  fs::path keptNone = work / "installed-2-alone";  // build 2, nothing kept

  Game();
  ~Game() {
    store.reset();
    storeAgain.reset();
    fs::remove_all(work);
  }
};

UpdaterOptions optionsFor(const fs::path& root, const Served& served, Line line) {
  const std::string base = line == Line::delayed ? "http://127.0.0.1:" + std::to_string(served.line.port()) + "/"
                                                 : served.nginx.base();
  return UpdaterOptions{.root = root, .base = *BaseUrl::parse(base)};
}

// A run of the engine that must leave the game ready; its bytes received.
std::int64_t update(UpdaterOptions options) {
  Updater updater(std::move(options));
  if (updater.run() != Outcome::ready()) throw std::runtime_error("the update run failed");
  return updater.receivedBytes();
}

// `from` installed in `to` by an update that keeps `keep` of what it replaces.
void installCopy(const fs::path& from, const fs::path& to, const Served& served, std::optional<std::int64_t> keep) {
  run("cp -a '" + from.string() + "' '" + to.string() + "'");
  UpdaterOptions options = optionsFor(to, served, Line::warm);
  options.keepPrevious = keep;
  update(std::move(options));
}

Game::Game() {
  fs::remove_all(work);
  makeBuild1(build1);
  makeBuild2(build1, build2);
  publishBuild(build1, work / "store", 1);
  store = std::make_unique<Served>(work / "store");
  update(optionsFor(installed1, *store, Line::warm));
  publishBuild(build2, work / "store", 2);
  run("cp -a '" + (work / "store").string() + "' '" + (work / "store-again").string() + "'");
  publishBuild(build1, work / "store-again", 3);
  storeAgain = std::make_unique<Served>(work / "store-again");
  installCopy(installed1, keptAll, *store, std::nullopt);
  installCopy(installed1, keptNone, *store, 0);
}

Game& game() {
  static Game made;
  return made;
}

// Bytes beneath previous/: the files kept whole and the chunks their records name.
std::int64_t keptBytes(const fs::path& root) {
  std::int64_t bytes = 0;
  if (fs::exists(root / "previous/files")) {
    for (const auto& entry : fs::directory_iterator(root / "previous/files")) bytes += entry.file_size();
  }
  if (fs::exists(root / "previous/chunks")) {
    for (const auto& entry : fs::directory_iterator(root / "previous/chunks")) {
      if (entry.path().extension() != ".ranges") continue;
      for (const RecordedRange& range : parseRanges(readFile(entry.path()))) bytes += range.length;
    }
  }
  return bytes;
}

// The run's root made afresh as a copy of `from`, on disk; with its page cache dropped
// for a cold run.
void freshRoot(benchmark::State& state, Line line, const fs::path& from) {
  const fs::path root = game().runRoot;
  fs::remove_all(root);
  run("cp -a '" + from.string() + "' '" + root.string() + "' && sync");
  if (line == Line::cold && !dropPageCache()) state.SetLabel("page cache NOT dropped: no right to drop it");
}

// How one benchmark's runs go: from which install, against which store, to which game.
struct Case {
  fs::path from;
  bool storeAgain = false;
  std::optional<std::int64_t> keep;
  bool back = false;
  fs::path expected;
};

void timedRuns(benchmark::State& state, Line line, const Case& how) {
  Game& made = game();
  const Served& served = how.storeAgain ? *made.storeAgain : *made.store;
  std::int64_t received = 0;
  int requests = 0;
  for (auto _ : state) {
    state.PauseTiming();
    freshRoot(state, line, how.from);
    UpdaterOptions options = optionsFor(made.runRoot, served, line);
    options.keepPrevious = how.keep;
    if (how.back) options.choice.build = BuildRequest{.kind = BuildRequest::Kind::previous};
    const int before = served.nginx.requestsOver("");
    state.ResumeTiming();

    received += update(std::move(options));

    state.PauseTiming();
    requests += served.nginx.requestsOver("") - before;
    state.ResumeTiming();
  }
  const std::string compare = "diff -rq '" + how.expected.string() + "' '" +
                              (made.runRoot / "game/Quillmoor.app").string() + "'";
  if (std::system(compare.c_str()) != 0) state.SkipWithError("the game is not the build the run should leave");
  if (how.back && (requests > 0 || received > 0)) state.SkipWithError("going back from what was kept made requests");
  const auto perRun = benchmark::Counter::kAvgIterations;
  state.counters["MB_down"] = benchmark::Counter(static_cast<double>(received) / 1e6, perRun);
  state.counters["requests"] = benchmark::Counter(requests, perRun);
  state.counters["kept_MB"] = static_cast<double>(keptBytes(made.runRoot)) / 1e6;
}

// Only the step keeping adds to the install, as the install takes it before it places
// the new build (installed.json read again, what build 2 replaces moved or copied aside),
// and one sync of the file system, which the install's next sync would otherwise do for
// it: from a fresh copy of build 1's install. Whole runs vary by a fifth from run to
// run on this machine; this is the same cost with little of that noise.
void keepStep(benchmark::State& state, Line line) {
  Game& made = game();
  const Manifest next = decodeInstalledState(readFile(made.keptAll / "installed.json")).manifest;
  std::int64_t kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    freshRoot(state, line, made.installed1);
    const RootFolder root(made.runRoot, false);
    state.ResumeTiming();

    const std::string bytes = readAll(root.openRegular("installed.json").get(), made.runRoot / "installed.json");
    const std::int64_t budget = freeBytesAt(root.fd()) / 10;
    kept = PreviousBuild(root).keep(bytes, decodeInstalledState(bytes), next, budget).bytes;
    syncFileSystemOf(root.fd(), root.path());
  }
  state.counters["kept_MB"] = static_cast<double>(kept) / 1e6;
}

}  // namespace
}  // namespace quill::bench

int main(int argc, char** argv) {
  using namespace quill::bench;
  Game& made = game();  // made before anything is timed
  const std::vector<std::pair<std::string, Case>> cases{
      {"UpdateKeepingNothing", {made.installed1, false, 0, false, made.build2}},
      {"UpdateKeeping", {made.installed1, false, std::nullopt, false, made.build2}},
      {"BackThroughStore", {made.keptNone, true, std::nullopt, false, made.build1}},
      {"BackOffline", {made.keptAll, false, std::nullopt, true, made.build1}},
  };
  std::vector<RatioTarget> targets;
  for (const auto& [line, lineName] :
       {std::pair{Line::warm, "loopback"}, std::pair{Line::cold, "cold"}, std::pair{Line::delayed, "delayed"}}) {
    for (const auto& [name, how] : cases) {
      benchmark::RegisterBenchmark((name + "/" + lineName).c_str(),
                                   [line, how](benchmark::State& state) { timedRuns(state, line, how); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(1);
    }
    const std::string suffix = std::string("/") + lineName;
    targets.push_back({"UpdateKeeping" + suffix, "UpdateKeepingNothing" + suffix, 1.05});
    if (line != Line::delayed) {
      benchmark::RegisterBenchmark(("KeepStep/" + std::string(lineName)).c_str(),
                                   [line](benchmark::State& state) { keepStep(state, line); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(1);
      // In a run the check has just read what the keep reads: the cold step is a bound.
      targets.push_back({"KeepStep" + suffix, "UpdateKeepingNothing" + suffix, line == Line::cold ? 0.1 : 0.05});
    }
    // Both hash the two large files, rebuild them and sync them, which is most of a run
    // on loopback: there going back offline is only no slower, the limit this machine's
    // noise (a fifth from run to run); on a line it saves the network's time.
    targets.push_back({"BackOffline" + suffix, "BackThroughStore" + suffix, line == Line::delayed ? 0.5 : 1.25});
  }
  return runWithTargets(argc, argv, std::move(targets), Repetitions::median, 9);
}
