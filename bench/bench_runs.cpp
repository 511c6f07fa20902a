// Whole runs of the release launcher as processes against nginx on loopback:
// - an up-to-date run over an install of 20,000 files, against `find` listing sizes
//   and times of the same tree;
// - a first install of a 512 MiB build (two 200 MiB chunked files and 1,000 small
//   ones), against `curl --parallel --parallel-max 4` fetching the same objects to disk;
// - publishing the 20,000 files into a new store, against `cp -a` of the same tree and
//   a sync of its file system: a published store is durable when the publisher ends;
// - publishing a build that zstd shrinks (text in two large files and 2,000 small ones)
//   with the store's extension, against publishing it without.
#include <benchmark/benchmark.h>

#include <fstream>
#include <functional>

#include "bench_files.h"
#include "publish/publisher.h"
#include "ratio_reporter.h"
#include "support/nginx_server.h"

namespace quill::bench {
namespace {

namespace fs = std::filesystem;

// Lines of words and numbers, as game data in text often is: zstd takes about two thirds.
void writeText(const fs::path& path, std::size_t size, std::uint64_t seed) {
  static constexpr std::string_view words[] = {"mesh", "texture", "level", "spawn", "quill", "moor", "weight", "sound"};
  std::string text;
  // One round adds at most 14 bytes ("texture", a space, five digits and a separator), so the text
  // passes `size` by 13 at most and the 64 spare bytes keep it from being reallocated. The resize
  // below cuts it to exactly `size`, if need be in the middle of a word.
  text.reserve(size + 64);
  while (text.size() < size) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top three bits of the 64-bit state give 0 to 7, one index for each of the eight words,
    // so a list of another length needs another way to pick. The low bits of a generator like this
    // repeat in short cycles, which is why each choice reads higher ones.
    text += words[seed >> 61];
    text += ' ';
    text += std::to_string((seed >> 20) % 100'000);
    text += (seed >> 40) % 8 == 0 ? '\n' : ' ';
  }
  text.resize(size);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string launcher(const std::string& base, const fs::path& root) {
  // The variable is set for this one process only, and standard output is dropped while errors
  // still show. The address and both paths stand in single quotes for the shell, so none of them
  // may hold one.
  return "QUILL_UPDATE_URL='" + base + "' '" QUILL_LAUNCHER_EXE "' --headless --no-launch --install-dir '" +
         root.string() + "' > /dev/null";
}

// A published store, served, with what the launcher would fetch from it.
struct Published {
  fs::path work;
  Manifest manifest;
  std::unique_ptr<testing::NginxServer> nginx;

  Published(const std::string& name, const std::function<void(const fs::path&)>& makeApp) {
    work = fs::temp_directory_path() / ("quill-bench-" + name);
    // Clears what an interrupted run left behind: the destructor does not run when the process is
    // killed or when this constructor throws.
    fs::remove_all(work);
    const fs::path app = work / "source/Quillmoor.app";
    const fs::path executable = app / "Contents/MacOS/Quillmoor";
    fs::create_directories(executable.parent_path());
    std::ofstream(executable) << "#!/bin/sh\n";
    fs::permissions(executable, fs::perms(0755));
    makeApp(app);
    PublishRequest request;
    request.appDir = app;
    request.storeDir = work / "store";
    request.version = "1.0";
    request.build = 1;
    manifest = publish(request).manifest;
    nginx = std::make_unique<testing::NginxServer>(work / "store");
  }
  ~Published() {
    // The server goes first, while the folder it serves still exists.
    nginx.reset();
    fs::remove_all(work);
  }
};

Published& manySmallFiles() {
  static Published store("up-to-date", [](const fs::path& app) {
    for (int i = 0; i < 20'000; ++i) {
      // File 12345 becomes pack45/asset12345, which makes 100 folders of 200 files. The number
      // written into each file keeps their contents, and so their digests, distinct.
      const fs::path path = app / "Contents/Resources" / ("pack" + std::to_string(i % 100)) /
                            ("asset" + std::to_string(i));
      fs::create_directories(path.parent_path());
      std::ofstream(path) << "asset " << i;
    }
  });
  // Initialised once, after `store`, so the first call installs the build and later calls only
  // return. FindReference and UpToDateRun both work on this install, and no benchmark here removes
  // it.
  static const bool installed = [] {
    run(launcher(store.nginx->base(), store.work / "install"));
    return true;
  }();
  (void)installed;
  return store;
}

Published& largeBuild() {
  static Published store("first-install", [](const fs::path& app) {
    // Two files of 200 MiB and 1,000 of 112 KiB come to about 509 MiB. The small files' seeds run
    // from 100 to 1,099, clear of the 1 and 2 used here.
    writeRandom(app / "Contents/Resources/one.pak", 200u << 20, 1);
    writeRandom(app / "Contents/Resources/two.pak", 200u << 20, 2);
    for (int i = 0; i < 1'000; ++i) {
      writeRandom(app / "Contents/Resources/small" / ("file" + std::to_string(i)), 112 * 1024, 100 + i);
    }
  });
  return store;
}

void FindReference(benchmark::State& state) {
  const fs::path install = manySmallFiles().work / "install";
  // Printing size and modification time makes find look up the metadata of each file, not just
  // read the folders.
  for (auto _ : state) run("find '" + install.string() + "' -printf '%s %T@\\n' > /dev/null");
}

void UpToDateRun(benchmark::State& state) {
  Published& store = manySmallFiles();
  // Nothing is reset between iterations, as the install already matches the store. The time
  // includes starting the launcher's process.
  for (auto _ : state) run(launcher(store.nginx->base(), store.work / "install"));
}

void CurlParallelReference(benchmark::State& state) {
  Published& store = largeBuild();
  const fs::path list = store.work / "curl.txt";
  const fs::path target = store.work / "curl-target";
  {
    // The block around this stream closes it, which writes out the last buffered lines before curl
    // reads the list.
    std::ofstream out(list);
    for (const ManifestFile& file : store.manifest.files) {
      std::vector<std::string> digests;
      // A chunked file is fetched as its chunks, one object each; any other file is a single
      // object under its own digest.
      if (file.chunked()) {
        for (const Chunk& chunk : *file.c) digests.push_back(chunk.h.hex());
      } else {
        digests.push_back(file.h.hex());
      }
      for (const std::string& h : digests) {
        out << "url = \"" << store.nginx->base() << "files/" << h << "\"\n";
        out << "output = \"" << (target / h).string() << "\"\n";
      }
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    // curl does not create the folder of an output path unless told to, so the emptied target has
    // to exist before the timed part.
    fs::create_directories(target);
    state.ResumeTiming();
    run("curl --silent --fail --parallel --parallel-max 4 -K '" + list.string() + "'");
  }
}

void FirstInstall(benchmark::State& state) {
  Published& store = largeBuild();
  const fs::path install = store.work / "install";
  for (auto _ : state) {
    state.PauseTiming();
    // With the old install gone, each iteration has to fetch the whole build again; removing it is
    // not part of the time.
    fs::remove_all(install);
    state.ResumeTiming();
    run(launcher(store.nginx->base(), install));
  }
}

void CopyTreeReference(benchmark::State& state) {
  const fs::path work = manySmallFiles().work;
  for (auto _ : state) {
    state.PauseTiming();
    // Needed for more than a fresh start: cp -a into a folder that exists would put the tree
    // inside it, as copy/Quillmoor.app.
    fs::remove_all(work / "copy");
    state.ResumeTiming();
    run("cp -a '" + (work / "source/Quillmoor.app").string() + "' '" + (work / "copy").string() + "' && sync -f '" +
        (work / "copy").string() + "'");
  }
  fs::remove_all(work / "copy");
}

// Build 1 of `app` published into a new `store` each iteration, the store removed untimed.
void publishEachTime(benchmark::State& state, const fs::path& app, const fs::path& store,
                     const ExtensionSettings& extension = {}) {
  PublishRequest request;
  request.appDir = app;
  request.storeDir = store;
  request.version = "1.0";
  request.build = 1;
  request.extension = extension;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(request.storeDir);
    state.ResumeTiming();
    benchmark::DoNotOptimize(publish(request));
  }
  // The loop removes a store only before publishing the next, so the last one is still there and
  // would go on taking up disk space.
  fs::remove_all(request.storeDir);
}

void PublishManyFiles(benchmark::State& state) {
  const fs::path work = manySmallFiles().work;
  // A store of its own, because publishEachTime deletes the one it is given and work/store is
  // being served by nginx.
  publishEachTime(state, work / "source/Quillmoor.app", work / "another-store");
}

// The text build, made once and removed at exit.
struct TextBuild {
  // Declared before `app`, whose initialiser reads it.
  fs::path work = fs::temp_directory_path() / "quill-bench-compressible";
  fs::path app = work / "source/Quillmoor.app";

  TextBuild() {
    fs::remove_all(work);
    fs::create_directories(app / "Contents/MacOS");
    std::ofstream(app / "Contents/MacOS/Quillmoor") << "#!/bin/sh\n";
    fs::permissions(app / "Contents/MacOS/Quillmoor", fs::perms(0755));
    writeText(app / "Contents/Resources/world.txt", 100u << 20, 1);
    writeText(app / "Contents/Resources/dialogue.txt", 100u << 20, 2);
    for (int i = 0; i < 2'000; ++i) {
      // Sizes run from 1,024 to 16,023 bytes: file 2 gets 1,024 + 15,838 % 15,000 = 1,862. As
      // 7,919 shares no factor with 15,000, no two of the 2,000 sizes are equal.
      writeText(app / "Contents/Resources/small" / ("file" + std::to_string(i)), 1024 + (i * 7919) % 15'000, 10 + i);
    }
  }
  ~TextBuild() { fs::remove_all(work); }
};

void publishCompressible(benchmark::State& state, bool extension) {
  // Built by whichever of the two variants runs first, before its timed loop starts, then shared,
  // so both publish the very same files. They also share the store path, which publishEachTime
  // clears on its way in and out.
  static const TextBuild build;
  ExtensionSettings settings;
  settings.compress = extension;
  settings.packs = extension;
  publishEachTime(state, build.app, build.work / "store", settings);
}

void PublishCompressible(benchmark::State& state) { publishCompressible(state, true); }
void PublishCompressiblePlain(benchmark::State& state) { publishCompressible(state, false); }

// Real time matters here: launcher, find, curl and cp run as child processes, whose processor time
// the benchmark's own would leave out. The short runs repeat for at least 0.3 s, while the long
// ones below have a fixed number of iterations.
BENCHMARK(FindReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(UpToDateRun)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(CurlParallelReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(FirstInstall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(CopyTreeReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(PublishManyFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(PublishCompressiblePlain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(PublishCompressible)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace quill::bench

int main(int argc, char** argv) {
  // Both stores and the install are made before any benchmark starts, even when the command line
  // selects only others. The text build waits for its first use.
  quill::bench::manySmallFiles();
  quill::bench::largeBuild();
  // With the defaults of runWithTargets, each ratio compares the fastest of five repetitions. If
  // find took 40 ms, UpToDateRun could take up to 120 ms and still meet its 3.0.
  return quill::bench::runWithTargets(argc, argv,
                                      {
                                          {"UpToDateRun", "FindReference", 3.0},
                                          {"FirstInstall", "CurlParallelReference", 2.0},
                                          {"PublishManyFiles", "CopyTreeReference", 1.5},
                                          {"PublishCompressible", "PublishCompressiblePlain", 2.0},
                                      });
}
