#include "formats/decode.h"

#include <simdjson.h>

#include <cmath>
#include <cstdio>

#include "formats/manifest_rules.h"
#include "formats/path_rules.h"

namespace quill {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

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

  simdjson::dom::object object(element value) const {
    simdjson::dom::object members;
    if (value.get(members) != simdjson::SUCCESS) throw FormatError(name() + " must be a JSON object");
    return members;
  }

  std::string text(std::string_view key, element value) const {
    std::string_view result;
    if (value.get(result) != simdjson::SUCCESS) fail(key, "must be a string");
    return std::string(result);
  }

  std::int64_t integer(std::string_view key, element value) const {
    switch (value.type()) {
      case element_type::INT64:
        return value.get_int64().value_unsafe();
      case element_type::DOUBLE: {
        // A whole number written with a fraction or exponent (7.0, 1e3) is still whole.
        const double number = value.get_double().value_unsafe();
        if (number == std::trunc(number) && number >= -0x1p63 && number < 0x1p63) {
          return static_cast<std::int64_t>(number);
        }
        break;
      }
      case element_type::UINT64:
        fail(key, "is out of range for a 64-bit integer");
      default:
        fail(key, "must be a whole number");
    }
    fail(key, "must be a whole number within 64 bits");
  }

  double number(std::string_view key, element value) const {
    double result = 0;
    if (value.get(result) != simdjson::SUCCESS) fail(key, "must be a number");
    return result;
  }

  bool boolean(std::string_view key, element value) const {
    bool result = false;
    if (value.get(result) != simdjson::SUCCESS) fail(key, "must be true or false");
    return result;
  }

  simdjson::dom::array list(std::string_view key, element value) const {
    simdjson::dom::array result;
    if (value.get(result) != simdjson::SUCCESS) fail(key, "must be a list");
    return result;
  }

  // Required keys must be present and not null.
  void require(std::string_view key, bool seen) const {
    if (!seen) fail(key, "is missing or null");
  }

  std::string digest(std::string_view key, element value) const {
    std::string result = text(key, value);
    if (!isDigestText(result)) fail(key, "is not a SHA-256 digest of 64 hexadecimal characters: " + shown(result));
    return result;
  }
};

Chunk decodeChunk(element value, const Location& at) {
  const Record record{"Chunk", at};
  Chunk chunk;
  bool hasH = false, hasS = false;
  for (const auto field : record.object(value)) {
    if (field.value.is_null()) continue;
    if (field.key == "h") {
      chunk.h = record.digest(field.key, field.value);
      hasH = true;
    } else if (field.key == "s") {
      chunk.s = record.integer(field.key, field.value);
      hasS = true;
    }
  }
  record.require("h", hasH);
  record.require("s", hasS);
  return chunk;
}

ManifestFile decodeFile(element value, const Location& at) {
  const Record record{"ManifestFile", at};
  ManifestFile file;
  bool hasP = false, hasS = false, hasH = false;
  for (const auto field : record.object(value)) {
    if (field.value.is_null()) continue;
    if (field.key == "p") {
      file.p = record.text(field.key, field.value);
      if (!isNormalRelativePath(file.p)) record.fail(field.key, "is not a normal relative path: " + shown(file.p));
      hasP = true;
    } else if (field.key == "s") {
      file.s = record.integer(field.key, field.value);
      hasS = true;
    } else if (field.key == "h") {
      file.h = record.digest(field.key, field.value);
      hasH = true;
    } else if (field.key == "x") {
      file.x = record.boolean(field.key, field.value);
    } else if (field.key == "c") {
      const auto list = record.list(field.key, field.value);
      auto& chunks = file.c.emplace();
      chunks.reserve(list.size());
      std::int64_t index = 0;
      for (const element item : list) {
        const Location itemAt{&at, "c", index++};
        chunks.push_back(decodeChunk(item, itemAt));
      }
    }
  }
  record.require("p", hasP);
  record.require("s", hasS);
  record.require("h", hasH);
  return file;
}

LauncherInfo decodeLauncher(element value, const Location& at) {
  const Record record{"LauncherInfo", at};
  LauncherInfo launcher;
  bool hasV = false, hasH = false, hasS = false;
  for (const auto field : record.object(value)) {
    if (field.value.is_null()) continue;
    if (field.key == "v") {
      launcher.v = record.integer(field.key, field.value);
      hasV = true;
    } else if (field.key == "h") {
      launcher.h = record.digest(field.key, field.value);
      hasH = true;
    } else if (field.key == "s") {
      launcher.s = record.integer(field.key, field.value);
      hasS = true;
    }
  }
  record.require("v", hasV);
  record.require("h", hasH);
  record.require("s", hasS);
  return launcher;
}

Manifest decodeManifestRecord(element value, const Location& at) {
  const Record record{"Manifest", at};
  Manifest manifest;
  bool hasVersion = false, hasBuild = false, hasApp = false, hasFiles = false;
  for (const auto field : record.object(value)) {
    if (field.value.is_null()) continue;
    if (field.key == "version") {
      manifest.version = record.text(field.key, field.value);
      hasVersion = true;
    } else if (field.key == "build") {
      manifest.build = record.integer(field.key, field.value);
      hasBuild = true;
    } else if (field.key == "protocol") {
      manifest.protocolVersion = record.integer(field.key, field.value);
    } else if (field.key == "app") {
      manifest.app = record.text(field.key, field.value);
      if (!isPlainName(manifest.app)) record.fail(field.key, "is not a plain folder name: " + shown(manifest.app));
      hasApp = true;
    } else if (field.key == "min_launcher") {
      manifest.min_launcher = record.integer(field.key, field.value);
    } else if (field.key == "files") {
      const auto list = record.list(field.key, field.value);
      manifest.files.reserve(list.size());
      std::int64_t index = 0;
      for (const element item : list) {
        const Location itemAt{&at, "files", index++};
        manifest.files.push_back(decodeFile(item, itemAt));
      }
      hasFiles = true;
    } else if (field.key == "launcher") {
      const Location launcherAt{&at, "launcher"};
      manifest.launcher = decodeLauncher(field.value, launcherAt);
    } else if (field.key == "rollback") {
      manifest.rollback = record.boolean(field.key, field.value);
    }
  }
  record.require("version", hasVersion);
  record.require("build", hasBuild);
  record.require("app", hasApp);
  record.require("files", hasFiles);
  checkManifestRules(manifest);
  return manifest;
}

Stamp decodeStamp(element value, const Location& at) {
  const Record record{"Stamp", at};
  Stamp stamp;
  bool hasH = false, hasS = false, hasM = false;
  for (const auto field : record.object(value)) {
    if (field.value.is_null()) continue;
    if (field.key == "h") {
      stamp.h = record.text(field.key, field.value);
      hasH = true;
    } else if (field.key == "s") {
      stamp.s = record.integer(field.key, field.value);
      hasS = true;
    } else if (field.key == "m") {
      stamp.m = record.number(field.key, field.value);
      hasM = true;
    }
  }
  record.require("h", hasH);
  record.require("s", hasS);
  record.require("m", hasM);
  return stamp;
}

element parse(simdjson::dom::parser& parser, simdjson::padded_string_view json, std::string_view what) {
  element root;
  if (const auto error = parser.parse(json.data(), json.length(), false).get(root); error != simdjson::SUCCESS) {
    throw FormatError(std::string(what) + " is not valid JSON: " + simdjson::error_message(error));
  }
  return root;
}

}  // namespace

Manifest decodeManifest(std::string_view json) {
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(json);
  const Location root;
  return decodeManifestRecord(parse(parser, padded, "the manifest"), root);
}

Manifest decodeManifestReleasing(std::string&& json) {
  if (json.capacity() < json.size() + simdjson::SIMDJSON_PADDING) json.reserve(json.size() + simdjson::SIMDJSON_PADDING);
  simdjson::dom::parser parser;
  const element document = parse(parser, simdjson::padded_string_view(json, json.capacity()), "the manifest");
  // The parsed document holds copies of every string it needs.
  std::string().swap(json);
  const Location root;
  return decodeManifestRecord(document, root);
}

InstalledState decodeInstalledState(std::string_view json) {
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(json);
  const Location root;
  const Record record{"InstalledState", root};
  InstalledState state;
  bool hasManifest = false, hasStamps = false;
  for (const auto field : record.object(parse(parser, padded, "the installed state"))) {
    if (field.value.is_null()) continue;
    if (field.key == "manifest") {
      const Location manifestAt{&root, "manifest"};
      state.manifest = decodeManifestRecord(field.value, manifestAt);
      hasManifest = true;
    } else if (field.key == "stamps") {
      const Location stampsAt{&root, "stamps"};
      for (const auto stamp : Record{"stamps", stampsAt}.object(field.value)) {
        const Location stampAt{&stampsAt, stamp.key, -1, true};
        state.stamps.insert_or_assign(state.stamps.end(), std::string(stamp.key), decodeStamp(stamp.value, stampAt));
      }
      hasStamps = true;
    } else if (field.key == "highest_build") {
      state.highestBuild = record.integer(field.key, field.value);
    }
  }
  record.require("manifest", hasManifest);
  record.require("stamps", hasStamps);
  return state;
}

}  // namespace quill
