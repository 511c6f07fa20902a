#include "formats/encode.h"

#include <cmath>

#include "formats/json_writer.h"
#include "formats/utc_time.h"

namespace quill {
namespace {

// Every object below writes its keys in ascending order by hand.

void digest(JsonWriter& out, const Digest& value) {
  const std::array<char, 64> text = value.text();
  out.string({text.data(), text.size()});
}

void write(JsonWriter& out, const Chunk& chunk) {
  out.beginObject();
  out.key("h");
  digest(out, chunk.h);
  out.key("s");
  out.integer(chunk.s);
  out.endObject();
}

void write(JsonWriter& out, const ManifestFile& file) {
  out.beginObject();
  if (file.c) {
    out.key("c");
    out.beginArray();
    for (const Chunk& chunk : *file.c) write(out, chunk);
    out.endArray();
  }
  out.key("h");
  digest(out, file.h);
  out.key("p");
  out.string(file.p);
  out.key("s");
  out.integer(file.s);
  if (file.x) {
    out.key("x");
    out.boolean(*file.x);
  }
  out.endObject();
}

void write(JsonWriter& out, const LauncherInfo& launcher) {
  out.beginObject();
  out.key("h");
  digest(out, launcher.h);
  out.key("s");
  out.integer(launcher.s);
  out.key("v");
  out.integer(launcher.v);
  out.endObject();
}

void write(JsonWriter& out, const Manifest& manifest) {
  out.beginObject();
  out.key("app");
  out.string(manifest.app);
  out.key("build");
  out.integer(manifest.build);
  if (manifest.expires) {
    out.key("expires");
    out.string(utcTimeText(*manifest.expires));
  }
  out.key("files");
  out.beginArray();
  for (const ManifestFile& file : manifest.files) write(out, file);
  out.endArray();
  if (manifest.launcher) {
    out.key("launcher");
    write(out, *manifest.launcher);
  }
  if (manifest.min_launcher) {
    out.key("min_launcher");
    out.integer(*manifest.min_launcher);
  }
  if (manifest.protocolVersion) {
    out.key("protocol");
    out.integer(*manifest.protocolVersion);
  }
  if (manifest.rollback) {
    out.key("rollback");
    out.boolean(*manifest.rollback);
  }
  out.key("version");
  out.string(manifest.version);
  out.endObject();
}

void write(JsonWriter& out, const std::string& path, const Stamp& stamp) {
  if (!std::isfinite(stamp.m)) {
    throw FormatError("Stamp at stamps[\"" + path + "\"]: key \"m\" is not a finite number");
  }
  out.beginObject();
  out.key("h");
  digest(out, stamp.h);
  out.key("m");
  out.number(stamp.m);
  out.key("s");
  out.integer(stamp.s);
  out.endObject();
}

// A little more than the encoded size: each file appears once in the manifest and once
// as a stamp, each chunk once.
std::size_t estimatedSize(const Manifest& manifest, bool withStamps) {
  std::size_t bytes = 1024;
  for (const ManifestFile& file : manifest.files) {
    bytes += (withStamps ? 2 : 1) * (file.p.size() + 64 + 64);
    if (file.c) bytes += file.c->size() * 96;
  }
  return bytes;
}

void writeState(JsonWriter& out, const Manifest& manifest, const std::map<std::string, Stamp>& stamps,
                std::optional<std::int64_t> highestBuild) {
  out.beginObject();
  if (highestBuild) {
    out.key("highest_build");
    out.integer(*highestBuild);
  }
  out.key("manifest");
  write(out, manifest);
  out.key("stamps");
  out.beginObject();
  // std::map keeps the paths in byte order.
  for (const auto& [path, stamp] : stamps) {
    out.key(path);
    write(out, path, stamp);
  }
  out.endObject();
  out.endObject();
}

}  // namespace

std::string encodeInstalledState(const InstalledState& state) {
  JsonWriter out;
  out.reserve(estimatedSize(state.manifest, true));
  writeState(out, state.manifest, state.stamps, state.highestBuild);
  return out.take();
}

void encodeInstalledState(const Manifest& manifest, const std::map<std::string, Stamp>& stamps,
                          std::optional<std::int64_t> highestBuild, const JsonWriter::Sink& sink) {
  JsonWriter out(sink);
  writeState(out, manifest, stamps, highestBuild);
  out.finish();
}

std::string encodeManifest(const Manifest& manifest) {
  JsonWriter out;
  out.reserve(estimatedSize(manifest, false));
  write(out, manifest);
  return out.take();
}

void encodeManifest(const Manifest& manifest, const JsonWriter::Sink& sink) {
  JsonWriter out(sink);
  write(out, manifest);
  out.finish();
}

}  // namespace quill
