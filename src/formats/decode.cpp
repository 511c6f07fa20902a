#include "formats/decode.h"

#include <cmath>
#include <cstdio>
#include <functional>

#include "formats/manifest_rules.h"
#include "formats/path_rules.h"
#include "formats/utc_time.h"

namespace quill {
namespace {

using Type = JsonReader::Type;

// The fewest bytes a file's record takes in a text: {"h":"<64>","p":"a","s":0},
constexpr std::uint64_t smallestFileText = 87;

// Where a record sits in the document, built only when an error is reported.
struct Location {
  const Location* parent = nullptr;
  std::string_view key;      // member name in the parent, or the list's key
  std::int64_t index = -1;   // element of that list, when >= 0
  bool quoted = false;       // a member of a map, written as ["name"]

  std::string text() const {
    std::string path = parent ? parent->text() : std::string();
    if (quoted) {
      path.append("[\"").append(key).append("\"]");
      return path;
    }
    if (!key.empty()) path.append(path.empty() ? "" : ".").append(key);
    if (index >= 0) path.append("[").append(std::to_string(index)).append("]");
    return path;
  }
};

// One record being read: its type name and place, for the error messages.
struct Record {
  std::string_view type;
  const Location& at;

  [[noreturn]] void fail(std::string_view key, const std::string& problem) const {
    throw FormatError(name() + ": key \"" + std::string(key) + "\" " + problem);
  }

  std::string name() const {
    const std::string where = at.text();
    return std::string(type) + (where.empty() ? "" : " at " + where);
  }

  void object(JsonReader& in) const {
    if (in.peek() != Type::object) throw FormatError(name() + " must be a JSON object");
    in.enterObject();
  }

  std::string text(std::string_view key, JsonReader& in) const {
    if (in.peek() != Type::string) fail(key, "must be a string");
    return std::string(in.string());
  }

  std::int64_t integer(std::string_view key, JsonReader& in) const {
    if (in.peek() != Type::number) fail(key, "must be a whole number");
    const JsonReader::Number number = in.number();
    switch (number.kind) {
      case JsonReader::Number::Kind::integer:
        return number.integer;
      case JsonReader::Number::Kind::real:
        // A whole number written with a fraction or exponent (7.0, 1e3) is still whole.
        if (number.real == std::trunc(number.real) && number.real >= -0x1p63 && number.real < 0x1p63) {
          return static_cast<std::int64_t>(number.real);
        }
        break;
      case JsonReader::Number::Kind::unsignedInteger:
        fail(key, "is out of range for a 64-bit integer");
    }
    fail(key, "must be a whole number within 64 bits");
  }

  double number(std::string_view key, JsonReader& in) const {
    if (in.peek() != Type::number) fail(key, "must be a number");
    return in.number().asDouble();
  }

  bool boolean(std::string_view key, JsonReader& in) const {
    if (in.peek() != Type::boolean) fail(key, "must be true or false");
    return in.boolean();
  }

  void list(std::string_view key, JsonReader& in) const {
    if (in.peek() != Type::array) fail(key, "must be a list");
    in.enterArray();
  }

  // Required keys must be present and not null.
  void require(std::string_view key, bool seen) const {
    if (!seen) fail(key, "is missing or null");
  }

  Digest digest(std::string_view key, JsonReader& in) const {
    if (in.peek() != Type::string) fail(key, "must be a string");
    const std::string_view result = in.string();
    const std::optional<Digest> parsed = Digest::parse(result);
    if (!parsed) fail(key, "is not a SHA-256 digest of 64 hexadecimal characters: " + shown(std::string(result)));
    return *parsed;
  }
};

// The next member of an object that holds a value; a null one counts as absent.
bool nextMember(JsonReader& in, std::string& key) {
  while (in.member(key)) {
    if (in.peek() != Type::null) return true;
    in.null();
  }
  return false;
}

Chunk decodeChunk(JsonReader& in, const Location& at) {
  const Record record{"Chunk", at};
  Chunk chunk;
  bool hasH = false, hasS = false;
  record.object(in);
  std::string key;
  while (nextMember(in, key)) {
    if (key == "h") {
      chunk.h = record.digest(key, in);
      hasH = true;
    } else if (key == "s") {
      chunk.s = record.integer(key, in);
      hasS = true;
    } else {
      in.skip();
    }
  }
  record.require("h", hasH);
  record.require("s", hasS);
  return chunk;
}

ManifestFile decodeFile(JsonReader& in, const Location& at) {
  const Record record{"ManifestFile", at};
  ManifestFile file;
  bool hasP = false, hasS = false, hasH = false;
  record.object(in);
  std::string key;
  while (nextMember(in, key)) {
    if (key == "p") {
      file.p = record.text(key, in);
      if (!isNormalRelativePath(file.p)) record.fail(key, "is not a normal relative path: " + shown(file.p));
      hasP = true;
    } else if (key == "s") {
      file.s = record.integer(key, in);
      hasS = true;
    } else if (key == "h") {
      file.h = record.digest(key, in);
      hasH = true;
    } else if (key == "x") {
      file.x = record.boolean(key, in);
    } else if (key == "c") {
      record.list(key, in);
      auto& chunks = file.c.emplace();
      std::int64_t index = 0;
      while (in.element()) {
        const Location itemAt{&at, "c", index++};
        chunks.push_back(decodeChunk(in, itemAt));
      }
    } else {
      in.skip();
    }
  }
  record.require("p", hasP);
  record.require("s", hasS);
  record.require("h", hasH);
  return file;
}

LauncherInfo decodeLauncher(JsonReader& in, const Location& at) {
  const Record record{"LauncherInfo", at};
  LauncherInfo launcher;
  bool hasV = false, hasH = false, hasS = false;
  record.object(in);
  std::string key;
  while (nextMember(in, key)) {
    if (key == "v") {
      launcher.v = record.integer(key, in);
      hasV = true;
    } else if (key == "h") {
      launcher.h = record.digest(key, in);
      hasH = true;
    } else if (key == "s") {
      launcher.s = record.integer(key, in);
      hasS = true;
    } else {
      in.skip();
    }
  }
  record.require("v", hasV);
  record.require("h", hasH);
  record.require("s", hasS);
  return launcher;
}

// A manifest whose files go to `take` one by one instead of into its list, when given:
// the rules that need the whole list are then not checked.
using FileTaker = std::function<void(ManifestFile&&)>;

Manifest decodeManifestRecord(JsonReader& in, const Location& at, const FileTaker& take = {}) {
  const Record record{"Manifest", at};
  Manifest manifest;
  bool hasVersion = false, hasBuild = false, hasApp = false, hasFiles = false;
  record.object(in);
  std::string key;
  while (nextMember(in, key)) {
    if (key == "version") {
      manifest.version = record.text(key, in);
      hasVersion = true;
    } else if (key == "build") {
      manifest.build = record.integer(key, in);
      hasBuild = true;
    } else if (key == "protocol") {
      manifest.protocolVersion = record.integer(key, in);
    } else if (key == "app") {
      manifest.app = record.text(key, in);
      if (!isPlainName(manifest.app)) record.fail(key, "is not a plain folder name: " + shown(manifest.app));
      hasApp = true;
    } else if (key == "min_launcher") {
      manifest.min_launcher = record.integer(key, in);
    } else if (key == "files") {
      record.list(key, in);
      // Room for as many files as the text can hold, so the list is never copied as it
      // grows: pages of it that are never written cost no memory.
      const auto size = in.sizeHint();
      if (size && !take) manifest.files.reserve(static_cast<std::size_t>(*size / smallestFileText + 1));
      std::int64_t index = 0;
      while (in.element()) {
        const Location itemAt{&at, "files", index++};
        if (take) {
          take(decodeFile(in, itemAt));
        } else {
          manifest.files.push_back(decodeFile(in, itemAt));
        }
      }
      hasFiles = true;
    } else if (key == "launcher") {
      const Location launcherAt{&at, "launcher"};
      manifest.launcher = decodeLauncher(in, launcherAt);
    } else if (key == "rollback") {
      manifest.rollback = record.boolean(key, in);
    } else if (key == "expires") {
      const std::string text = record.text(key, in);
      manifest.expires = parseUtcTime(text);
      if (!manifest.expires) record.fail(key, "is not a UTC time written as YYYY-MM-DDTHH:MM:SSZ: " + shown(text));
    } else {
      in.skip();
    }
  }
  record.require("version", hasVersion);
  record.require("build", hasBuild);
  record.require("app", hasApp);
  record.require("files", hasFiles);
  checkManifestRules(manifest);
  return manifest;
}

// A stamp whose digest is no digest vouches for nothing: its file is read again.
std::optional<Stamp> decodeStamp(JsonReader& in, const Location& at) {
  const Record record{"Stamp", at};
  Stamp stamp;
  bool hasH = false, hasS = false, hasM = false, usable = true;
  record.object(in);
  std::string key;
  while (nextMember(in, key)) {
    if (key == "h") {
      if (in.peek() != Type::string) record.fail(key, "must be a string");
      const std::optional<Digest> h = Digest::parse(in.string());
      usable = h.has_value();
      if (h) stamp.h = *h;
      hasH = true;
    } else if (key == "s") {
      stamp.s = record.integer(key, in);
      hasS = true;
    } else if (key == "m") {
      stamp.m = record.number(key, in);
      hasM = true;
    } else {
      in.skip();
    }
  }
  record.require("h", hasH);
  record.require("s", hasS);
  record.require("m", hasM);
  if (!usable) return std::nullopt;
  return stamp;
}

// installed.json member by member, each part handed to whoever wants it.
struct StateParts {
  std::function<void(JsonReader& in, const Location& at)> manifest;
  // Every stamp is decoded (a malformed one refuses the record), and given here.
  std::function<void(std::string&& path, Stamp&& stamp)> stamp;
  std::optional<std::int64_t>* highestBuild = nullptr;
};

void decodeState(JsonReader& in, const StateParts& parts) {
  const Location root;
  const Record record{"InstalledState", root};
  bool hasManifest = false, hasStamps = false;
  record.object(in);
  std::string key;
  while (nextMember(in, key)) {
    if (key == "manifest") {
      const Location manifestAt{&root, "manifest"};
      parts.manifest(in, manifestAt);
      hasManifest = true;
    } else if (key == "stamps") {
      const Location stampsAt{&root, "stamps"};
      Record{"stamps", stampsAt}.object(in);
      std::string path;
      while (in.member(path)) {
        const Location stampAt{&stampsAt, path, -1, true};
        if (std::optional<Stamp> stamp = decodeStamp(in, stampAt)) parts.stamp(std::move(path), std::move(*stamp));
      }
      hasStamps = true;
    } else if (key == "highest_build") {
      const std::int64_t highest = record.integer(key, in);
      if (parts.highestBuild) *parts.highestBuild = highest;
    } else {
      in.skip();
    }
  }
  record.require("manifest", hasManifest);
  record.require("stamps", hasStamps);
  in.end();
}

InstalledState decodeState(JsonReader& in) {
  InstalledState state;
  decodeState(in, {[&](JsonReader& reader, const Location& at) { state.manifest = decodeManifestRecord(reader, at); },
                   [&](std::string&& path, Stamp&& stamp) {
                     state.stamps.insert_or_assign(state.stamps.end(), std::move(path), stamp);
                   },
                   &state.highestBuild});
  return state;
}

}  // namespace

Manifest decodeManifest(std::string_view json) {
  JsonReader in("the manifest", json);
  const Location root;
  Manifest manifest = decodeManifestRecord(in, root);
  in.end();
  return manifest;
}

InstalledState decodeInstalledState(std::string_view json) {
  JsonReader in("the installed state", json);
  return decodeState(in);
}

InstalledState decodeInstalledState(const JsonReader::Source& source, std::optional<std::uint64_t> size) {
  JsonReader in("the installed state", source, size);
  return decodeState(in);
}

RecordedBuild decodeRecordedBuild(const JsonReader::Source& source, std::optional<std::uint64_t> size) {
  JsonReader in("the installed state", source, size);
  RecordedBuild recorded;
  FilesFingerprint fingerprint;
  decodeState(in, {[&](JsonReader& reader, const Location& at) {
                     recorded.head = decodeManifestRecord(reader, at, [&](ManifestFile&& file) { fingerprint.add(file); });
                   },
                   [](std::string&&, Stamp&&) {}, &recorded.highestBuild});
  recorded.files = fingerprint.finish();
  return recorded;
}

std::map<std::string, Stamp> decodeRecordedStamps(const JsonReader::Source& source, std::optional<std::uint64_t> size) {
  JsonReader in("the installed state", source, size);
  std::map<std::string, Stamp> stamps;
  decodeState(in, {[](JsonReader& reader, const Location&) { reader.skip(); },
                   [&](std::string&& path, Stamp&& stamp) { stamps.insert_or_assign(stamps.end(), std::move(path), stamp); }});
  return stamps;
}

}  // namespace quill
