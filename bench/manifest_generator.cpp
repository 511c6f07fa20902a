#include "manifest_generator.h"

#include <random>

#include "chunking/cdc.h"
#include "formats/encode.h"
#include "formats/json_writer.h"

namespace quill::bench {
namespace {

std::string randomDigest(std::mt19937_64& generator) {
  std::uint8_t bytes[32];
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return CDC::hex(bytes);
}

void writeFile(JsonWriter& out, const ManifestFile& file) {
  out.beginObject();
  out.key("p");
  out.string(file.p);
  out.key("s");
  out.integer(file.s);
  out.key("h");
  out.string(file.h);
  if (file.x) {
    out.key("x");
    out.boolean(*file.x);
  }
  if (file.c) {
    out.key("c");
    out.beginArray();
    for (const Chunk& chunk : *file.c) {
      out.beginObject();
      out.key("h");
      out.string(chunk.h);
      out.key("s");
      out.integer(chunk.s);
      out.endObject();
    }
    out.endArray();
  }
  out.endObject();
}

}  // namespace

Manifest generateManifest(std::size_t fileCount) {
  std::mt19937_64 generator(42);
  Manifest manifest{"0.3.0", 12, 2, "Quillmoor.app", 1, {}, LauncherInfo{2, randomDigest(generator), 12'000'000}};
  manifest.files.reserve(fileCount);
  for (std::size_t i = 0; i < fileCount; ++i) {
    ManifestFile file;
    file.p = "Contents/Resources/assets/pack" + std::to_string(i % 97) + "/group" + std::to_string(i % 13) +
             "/asset_" + std::to_string(i) + ".dat";
    file.s = static_cast<std::int64_t>(generator() % 200'000);
    file.h = randomDigest(generator);
    if (i % 500 == 0) file.x = true;
    if (i % 100 == 0) {
      file.c.emplace();
      file.s = 0;
      for (int k = 0; k < 40; ++k) {
        const auto length = static_cast<std::int64_t>(CDC::minSize + generator() % CDC::maxSize / 2);
        file.c->push_back({randomDigest(generator), length});
        file.s += length;
      }
    }
    manifest.files.push_back(std::move(file));
  }
  return manifest;
}

std::string manifestJson(const Manifest& manifest) {
  JsonWriter out;
  out.beginObject();
  out.key("version");
  out.string(manifest.version);
  out.key("build");
  out.integer(manifest.build);
  out.key("protocol");
  out.integer(manifest.protocolVersion.value_or(0));
  out.key("app");
  out.string(manifest.app);
  out.key("min_launcher");
  out.integer(manifest.min_launcher.value_or(0));
  out.key("files");
  out.beginArray();
  for (const ManifestFile& file : manifest.files) writeFile(out, file);
  out.endArray();
  if (manifest.launcher) {
    out.key("launcher");
    out.beginObject();
    out.key("v");
    out.integer(manifest.launcher->v);
    out.key("h");
    out.string(manifest.launcher->h);
    out.key("s");
    out.integer(manifest.launcher->s);
    out.endObject();
  }
  out.endObject();
  return out.take();
}

InstalledState installedStateFor(const Manifest& manifest) {
  InstalledState state{manifest, {}};
  double time = 1'765'000'000.123456789;
  for (const ManifestFile& file : manifest.files) {
    state.stamps.emplace_hint(state.stamps.end(), file.p, Stamp{file.h, file.s, time});
    time += 0.000731;
  }
  return state;
}

}  // namespace quill::bench
