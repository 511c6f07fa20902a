/*
 * Turns the records into JSON text: the installed state, the manifest, the channel index and the
 * player's choice. Each public function makes a JsonWriter, which either gives up its whole text
 * at the end or hands it to a sink, and passes it down through overloads of `put`, picked by the
 * value's type, and `field`, which adds the key. The two encoders of the installed state share
 * `writeState` and differ only in where their stamps come from. The manifest is written by one
 * overload for all uses, with the store's extension as an optional extra.
 */
#include "formats/encode.h"

#include <cmath>
#include <functional>

#include "formats/json_writer.h"
#include "formats/store_extension.h"
#include "formats/utc_time.h"

namespace quill {
namespace {

// Every object below writes its keys in ascending order by hand; `field` writes one key
// and its value, and leaves out an absent optional one.

void put(JsonWriter& out, const Digest& value) {
  // Held in a local so that the view passed on stays valid for the whole call.
  const std::array<char, 64> text = value.text();
  out.string({text.data(), text.size()});
}

// Pass a std::string here, not a literal: a char pointer converts to bool before it converts to
// std::string, so a literal would pick the bool overload.
void put(JsonWriter& out, const std::string& value) { out.string(value); }
void put(JsonWriter& out, std::int64_t value) { out.integer(value); }
void put(JsonWriter& out, bool value) { out.boolean(value); }
// Must be finite (see JsonWriter::number).
void put(JsonWriter& out, double value) { out.number(value); }
// The records, written below: the helpers that write their members come first.
void put(JsonWriter& out, const Chunk& chunk);
void put(JsonWriter& out, const ManifestFile& file);
void put(JsonWriter& out, const LauncherInfo& launcher);
void put(JsonWriter& out, const Manifest& manifest, const StoreExtension* extension);

// An empty list is written as [], unlike an absent optional, whose key is left out too.
template <class Item>
void put(JsonWriter& out, const std::vector<Item>& list) {
  out.beginArray();
  for (const Item& item : list) put(out, item);
  out.endArray();
}

template <class Value>
void field(JsonWriter& out, std::string_view key, const Value& value) {
  out.key(key);
  put(out, value);
}

// More specialised than the overload above, so it is chosen for optionals; the inner call has the
// bare value and goes to the other one.
template <class Value>
void field(JsonWriter& out, std::string_view key, const std::optional<Value>& value) {
  if (value) field(out, key, *value);
}

void put(JsonWriter& out, const Chunk& chunk) {
  out.beginObject();
  field(out, "h", chunk.h);
  field(out, "s", chunk.s);
  out.endObject();
}

void put(JsonWriter& out, const ManifestFile& file) {
  out.beginObject();
  field(out, "c", file.c);
  field(out, "h", file.h);
  field(out, "p", file.p);
  field(out, "s", file.s);
  field(out, "x", file.x);
  out.endObject();
}

void put(JsonWriter& out, const LauncherInfo& launcher) {
  out.beginObject();
  field(out, "h", launcher.h);
  field(out, "s", launcher.s);
  field(out, "v", launcher.v);
  out.endObject();
}

void put(JsonWriter& out, const Manifest& manifest, const StoreExtension* extension) {
  out.beginObject();
  field(out, "app", manifest.app);
  field(out, "build", manifest.build);
  field(out, "channel", manifest.channel);
  // The time is held as a number and written as text.
  if (manifest.expires) field(out, "expires", utcTimeText(*manifest.expires));
  // Before "files", where launchers look for it.
  if (extension) {
    out.key("extension");
    writeStoreExtension(out, *extension);
  }
  field(out, "files", manifest.files);
  field(out, "launcher", manifest.launcher);
  field(out, "min_launcher", manifest.min_launcher);
  field(out, "protocol", manifest.protocolVersion);
  field(out, "rollback", manifest.rollback);
  field(out, "version", manifest.version);
  out.endObject();
}

// `path` serves the error message only. JSON has no form for NaN or infinity, so such a time is
// refused; the stamp's key is written by then, and a sink may already have part of the text.
void put(JsonWriter& out, const std::string& path, const Stamp& stamp) {
  if (!std::isfinite(stamp.m)) {
    throw FormatError("Stamp at stamps[\"" + path + "\"]: key \"m\" is not a finite number");
  }
  out.beginObject();
  field(out, "h", stamp.h);
  field(out, "m", stamp.m);
  field(out, "s", stamp.s);
  out.endObject();
}

// A little more than the encoded size: each file appears once in the manifest and once
// as a stamp, each chunk once.
std::size_t estimatedSize(const Manifest& manifest, bool withStamps) {
  // With stamps, one file with a 20-byte path and two chunks gives 1024 + 2 * (20 + 128) + 2 * 96
  // = 1512.
  std::size_t bytes = 1024;
  for (const ManifestFile& file : manifest.files) {
    bytes += (withStamps ? 2 : 1) * (file.p.size() + 64 + 64);
    if (file.c) bytes += file.c->size() * 96;
  }
  return bytes;
}

// `writeStamps` writes each stamp's key and value, sorted by path.
void writeState(JsonWriter& out, const Manifest& manifest, std::optional<std::int64_t> highestBuild,
                const std::function<void()>& writeStamps) {
  // The manifest goes in without an extension. `writeStamps` runs between the opening and the
  // closing of the "stamps" object, so it may write members only; with no stamps the object stays
  // empty.
  out.beginObject();
  field(out, "highest_build", highestBuild);
  out.key("manifest");
  put(out, manifest, nullptr);
  out.key("stamps");
  out.beginObject();
  writeStamps();
  out.endObject();
  out.endObject();
}

void writeStamp(JsonWriter& out, const std::string& path, const Stamp& stamp) {
  out.key(path);
  put(out, path, stamp);
}

}  // namespace

std::string encodeChannelIndex(const ChannelIndex& index) {
  JsonWriter out;
  out.beginObject();
  field(out, "channels", index.channels);
  out.endObject();
  return out.take();
}

std::string encodePlayerChoice(const PlayerChoice& choice) {
  JsonWriter out;
  out.beginObject();
  field(out, "build", choice.build);
  field(out, "channel", choice.channel);
  out.endObject();
  return out.take();
}

std::string encodeInstalledState(const InstalledState& state) {
  JsonWriter out;
  // Only a reservation: an estimate that falls short costs a reallocation, not text.
  out.reserve(estimatedSize(state.manifest, true));
  // std::map keeps the paths in byte order.
  writeState(out, state.manifest, state.highestBuild, [&] {
    for (const auto& [path, stamp] : state.stamps) writeStamp(out, path, stamp);
  });
  return out.take();
}

void encodeInstalledState(const Manifest& manifest, const FileStamps& stamps, std::optional<std::int64_t> highestBuild,
                          const JsonWriter::Sink& sink) {
  JsonWriter out(sink);
  writeState(out, manifest, highestBuild, [&] {
    // Path order here matches the byte order of the map in the other overload, so the same state
    // gives its stamps in the same order either way. `stamps` has to be the table made for
    // `manifest`'s files.
    stamps.visitInPathOrder([&](const ManifestFile& file, const Stamp& stamp) { writeStamp(out, file.p, stamp); });
  });
  out.finish();
}

std::string encodeManifest(const Manifest& manifest, const StoreExtension* extension) {
  JsonWriter out;
  out.reserve(estimatedSize(manifest, false));
  put(out, manifest, extension);
  return out.take();
}

void encodeManifest(const Manifest& manifest, const JsonWriter::Sink& sink) {
  JsonWriter out(sink);
  put(out, manifest, nullptr);
  out.finish();
}

}  // namespace quill
