/*
 * Makes up manifests, and the installed state to match, from a generator with a fixed seed, so a
 * given file count yields the same data on each run. The values come from one stream of draws, so
 * adding, dropping or reordering a draw changes everything after it.
 */
#include "manifest_generator.h"

#include <random>

#include "chunking/cdc.h"

namespace quill::bench {
namespace {

std::string randomDigest(std::mt19937_64& generator) {
  std::uint8_t bytes[32];
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return CDC::hex(bytes);
}

}  // namespace

Manifest generateManifest(std::size_t fileCount) {
  std::mt19937_64 generator(42);
  Manifest manifest{"0.3.0", 12, 2, "Quillmoor.app", 1, {}, LauncherInfo{2, randomDigest(generator), 12'000'000}};
  manifest.files.reserve(fileCount);
  for (std::size_t i = 0; i < fileCount; ++i) {
    ManifestFile file;
    // File 100 becomes pack3/group9/asset_100.dat; the index in the name keeps paths unique.
    file.p = "Contents/Resources/assets/pack" + std::to_string(i % 97) + "/group" + std::to_string(i % 13) + "/asset_" +
             std::to_string(i) + ".dat";
    file.s = static_cast<std::int64_t>(generator() % 200'000);
    file.h = randomDigest(generator);
    if (i % 500 == 0) file.x = true;
    if (i % 100 == 0) {
      file.c.emplace();
      // The size drawn above gives way to the sum of the 40 chunk lengths, so the two agree.
      file.s = 0;
      for (int k = 0; k < 40; ++k) {
        // The remainder is taken before the halving, so lengths run from minSize to just under
        // minSize + maxSize / 2.
        const auto length = static_cast<std::int64_t>(CDC::minSize + generator() % CDC::maxSize / 2);
        file.c->push_back({randomDigest(generator), length});
        file.s += length;
      }
    }
    manifest.files.push_back(std::move(file));
  }
  return manifest;
}

InstalledState installedStateFor(const Manifest& manifest) {
  InstalledState state{manifest, {}};
  double time = 1'765'000'000.123456789;
  for (const ManifestFile& file : manifest.files) {
    state.stamps.emplace_hint(state.stamps.end(), file.p, Stamp{file.h, file.s, time});
    // Large enough to survive rounding: doubles of this size lie about 0.0000002 apart.
    time += 0.000731;
  }
  return state;
}

}  // namespace quill::bench
