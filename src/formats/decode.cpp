#include "formats/decode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "formats/manifest_rules.h"
#include "formats/path_rules.h"
#include "formats/store_channels.h"
#include "formats/utc_time.h"

namespace quill {
namespace {

using Type = JsonReader::Type;

// The fewest bytes a file's record takes in a text: {"h":"<64>","p":"a","s":0},
constexpr std::uint64_t smallestFileText = 87;

// Where a record sits in the document, built only when an error is reported.
struct Location {
  const Location* parent = nullptr;
  std::string_view key;     // member name in the parent, or the list's key
  std::int64_t index = -1;  // element of that list, when >= 0
  bool quoted = false;      // a member of a map, written as ["name"]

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
};

// The value of one member of a record, read as its key wants it; errors name the key.
struct Value {
  const Record& record;
  std::string_view key;
  JsonReader& in;

  [[noreturn]] void fail(const std::string& problem) const { record.fail(key, problem); }

  // Where the member sits, for a record held in it.
  Location place() const { return {&record.at, key}; }

  // Valid until the next read.
  std::string_view string() const {
    if (in.peek() != Type::string) fail("must be a string");
    return in.string();
  }

  std::string text() const { return std::string(string()); }

  std::int64_t integer() const {
    if (in.peek() != Type::number) fail("must be a whole number");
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
        fail("is out of range for a 64-bit integer");
    }
    fail("must be a whole number within 64 bits");
  }

  double number() const {
    if (in.peek() != Type::number) fail("must be a number");
    return in.number().asDouble();
  }

  bool boolean() const {
    if (in.peek() != Type::boolean) fail("must be true or false");
    return in.boolean();
  }

  Digest digest() const {
    const std::string_view written = string();
    const std::optional<Digest> parsed = Digest::parse(written);
    if (!parsed) fail("is not a SHA-256 digest of 64 hexadecimal characters: " + shown(written));
    return *parsed;
  }

  // Each element of a list in turn, with its place.
  template <class Each>
  void list(Each&& each) const {
    if (in.peek() != Type::array) fail("must be a list");
    in.enterArray();
    for (std::int64_t index = 0; in.element(); ++index) each(Location{&record.at, key, index});
  }
};

enum Presence : bool { optionalKey, requiredKey };

// A key a record knows, and how its value is read into what is being decoded: adding a
// key to a record is adding a row to its table.
template <class Target>
struct Field {
  std::string_view key;
  void (*read)(const Value& value, Target& into);
  Presence presence = optionalKey;
};

// The reader of a member that is kept as it is read.
template <auto member, auto read, class Target>
void store(const Value& value, Target& into) {
  into.*member = (value.*read)();
}

// The next member of an object that holds a value; a null one counts as absent.
bool nextMember(JsonReader& in, std::string& key) {
  while (in.member(key)) {
    if (in.peek() != Type::null) return true;
    in.null();
  }
  return false;
}

// Reads one object into `into`: each member goes to the reader of its key's field, again
// where the key is repeated, and keys of no field are skipped. Then the first required
// key that had no value, in the table's order, is reported missing.
template <class Target, std::size_t count>
void readFields(const Record& record, JsonReader& in, Target& into, const Field<Target> (&fields)[count]) {
  static_assert(count <= 64, "one bit a field");
  record.object(in);
  std::uint64_t seen = 0;
  std::string key;
  while (nextMember(in, key)) {
    std::size_t i = 0;
    while (i < count && fields[i].key != key) ++i;
    if (i == count) {
      in.skip();
      continue;
    }
    fields[i].read(Value{record, key, in}, into);
    seen |= std::uint64_t{1} << i;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (fields[i].presence == requiredKey && !(seen >> i & 1)) record.fail(fields[i].key, "is missing or null");
  }
}

// A record named `type` in the messages, read by its table.
template <class Target, std::size_t count>
Target decodeRecord(std::string_view type, JsonReader& in, const Location& at, const Field<Target> (&fields)[count]) {
  Target decoded;
  readFields(Record{type, at}, in, decoded, fields);
  return decoded;
}

constexpr Field<Chunk> chunkFields[] = {
    {"h", store<&Chunk::h, &Value::digest>, requiredKey},
    {"s", store<&Chunk::s, &Value::integer>, requiredKey},
};

void readPath(const Value& value, ManifestFile& file) {
  file.p = value.text();
  if (!isNormalRelativePath(file.p)) value.fail("is not a normal relative path: " + shown(file.p));
}

void readChunks(const Value& value, ManifestFile& file) {
  auto& chunks = file.c.emplace();
  value.list([&](const Location& at) { chunks.push_back(decodeRecord("Chunk", value.in, at, chunkFields)); });
}

constexpr Field<ManifestFile> fileFields[] = {
    {"p", readPath, requiredKey},
    {"s", store<&ManifestFile::s, &Value::integer>, requiredKey},
    {"h", store<&ManifestFile::h, &Value::digest>, requiredKey},
    {"x", store<&ManifestFile::x, &Value::boolean>},
    {"c", readChunks},
};

constexpr Field<LauncherInfo> launcherFields[] = {
    {"v", store<&LauncherInfo::v, &Value::integer>, requiredKey},
    {"h", store<&LauncherInfo::h, &Value::digest>, requiredKey},
    {"s", store<&LauncherInfo::s, &Value::integer>, requiredKey},
};

// A manifest whose files go to `take` one by one instead of into its list, when given:
// the rules that need the whole list are then not checked.
using FileTaker = std::function<void(ManifestFile&&)>;

struct ManifestRead : Manifest {
  const FileTaker& take;
};

void readApp(const Value& value, ManifestRead& into) {
  into.app = value.text();
  if (!isPlainName(into.app)) value.fail("is not a plain folder name: " + shown(into.app));
}

void readFiles(const Value& value, ManifestRead& into) {
  // Room for as many files as the text can hold, so the list is never copied as it
  // grows: pages of it that are never written cost no memory.
  const auto size = value.in.sizeHint();
  if (size && !into.take) into.files.reserve(static_cast<std::size_t>(*size / smallestFileText + 1));
  value.list([&](const Location& at) {
    ManifestFile file = decodeRecord("ManifestFile", value.in, at, fileFields);
    if (into.take) {
      into.take(std::move(file));
    } else {
      into.files.push_back(std::move(file));
    }
  });
}

void readLauncher(const Value& value, ManifestRead& into) {
  into.launcher = decodeRecord("LauncherInfo", value.in, value.place(), launcherFields);
}

void readExpiry(const Value& value, ManifestRead& into) {
  const std::string text = value.text();
  into.expires = parseUtcTime(text);
  if (!into.expires) value.fail("is not a UTC time written as YYYY-MM-DDTHH:MM:SSZ: " + shown(text));
}

// A channel other than the default one, which is named by leaving the key out.
std::string channelName(const Value& value) {
  std::string name = value.text();
  if (const auto fault = channelNameFault(name)) value.fail("is not a channel name: " + shown(name) + " " + *fault);
  if (name == defaultChannel) value.fail("names the default channel, which is named by leaving the key out");
  return name;
}

void readChannel(const Value& value, ManifestRead& into) { into.channel = channelName(value); }

constexpr Field<ManifestRead> manifestFields[] = {
    {"version", store<&Manifest::version, &Value::text>, requiredKey},
    {"build", store<&Manifest::build, &Value::integer>, requiredKey},
    {"protocol", store<&Manifest::protocolVersion, &Value::integer>},
    {"app", readApp, requiredKey},
    {"min_launcher", store<&Manifest::min_launcher, &Value::integer>},
    {"files", readFiles, requiredKey},
    {"launcher", readLauncher},
    {"rollback", store<&Manifest::rollback, &Value::boolean>},
    {"expires", readExpiry},
    {"channel", readChannel},
};

Manifest decodeManifestRecord(JsonReader& in, const Location& at, const FileTaker& take = {},
                              FileNameRules names = FileNameRules::posix) {
  ManifestRead manifest{{}, take};
  readFields(Record{"Manifest", at}, in, manifest, manifestFields);
  checkManifestRules(manifest, names);
  return manifest;
}

// A stamp whose digest is no digest vouches for nothing: its file is read again.
struct StampRead : Stamp {
  bool usable = true;
};

void readStampDigest(const Value& value, StampRead& into) {
  const std::optional<Digest> h = Digest::parse(value.string());
  into.usable = h.has_value();
  if (h) into.h = *h;
}

constexpr Field<StampRead> stampFields[] = {
    {"h", readStampDigest, requiredKey},
    {"s", store<&Stamp::s, &Value::integer>, requiredKey},
    {"m", store<&Stamp::m, &Value::number>, requiredKey},
};

std::optional<Stamp> decodeStamp(JsonReader& in, const Location& at) {
  const StampRead stamp = decodeRecord("Stamp", in, at, stampFields);
  if (!stamp.usable) return std::nullopt;
  return static_cast<const Stamp&>(stamp);
}

// installed.json member by member, each part handed to whoever wants it.
struct StateParts {
  std::function<void(JsonReader& in, const Location& at)> manifest;
  // Every stamp is decoded (a malformed one refuses the record), and given here.
  std::function<void(std::string&& path, Stamp&& stamp)> stamp;
  std::optional<std::int64_t>* highestBuild = nullptr;
};

void readStamps(const Value& value, const StateParts& parts) {
  const Location stampsAt = value.place();
  Record{"stamps", stampsAt}.object(value.in);
  std::string path;
  while (value.in.member(path)) {
    const Location stampAt{&stampsAt, path, -1, true};
    if (std::optional<Stamp> stamp = decodeStamp(value.in, stampAt)) parts.stamp(std::move(path), std::move(*stamp));
  }
}

void readManifestPart(const Value& value, const StateParts& parts) { parts.manifest(value.in, value.place()); }

void readHighestBuild(const Value& value, const StateParts& parts) {
  const std::int64_t highest = value.integer();
  if (parts.highestBuild) *parts.highestBuild = highest;
}

constexpr Field<const StateParts> stateFields[] = {
    {"manifest", readManifestPart, requiredKey},
    {"stamps", readStamps, requiredKey},
    {"highest_build", readHighestBuild},
};

void decodeState(JsonReader& in, const StateParts& parts) {
  const Location root;
  readFields(Record{"InstalledState", root}, in, parts, stateFields);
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

void readIndexChannels(const Value& value, ChannelIndex& into) {
  value.list([&](const Location&) {
    std::string name = channelName(value);
    if (std::find(into.channels.begin(), into.channels.end(), name) != into.channels.end()) {
      value.fail("lists channel " + name + " twice");
    }
    into.channels.push_back(std::move(name));
  });
}

constexpr Field<ChannelIndex> channelIndexFields[] = {
    {"channels", readIndexChannels, requiredKey},
};

void readChoiceChannel(const Value& value, PlayerChoice& into) { into.channel = channelName(value); }

constexpr Field<PlayerChoice> choiceFields[] = {
    {"build", store<&PlayerChoice::build, &Value::integer>},
    {"channel", readChoiceChannel},
};

}  // namespace

ChannelIndex decodeChannelIndex(std::string_view json) {
  JsonReader in("the channel index", json);
  ChannelIndex index = decodeRecord("ChannelIndex", in, Location{}, channelIndexFields);
  in.end();
  return index;
}

PlayerChoice decodePlayerChoice(std::string_view json) {
  JsonReader in("the player's choice", json);
  PlayerChoice choice = decodeRecord("PlayerChoice", in, Location{}, choiceFields);
  in.end();
  return choice;
}

Manifest decodeManifest(std::string_view json, FileNameRules names) {
  JsonReader in("the manifest", json);
  const Location root;
  Manifest manifest = decodeManifestRecord(in, root, {}, names);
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
                     recorded.head =
                         decodeManifestRecord(reader, at, [&](ManifestFile&& file) { fingerprint.add(file); });
                   },
                   [](std::string&&, Stamp&&) {}, &recorded.highestBuild});
  recorded.files = fingerprint.finish();
  return recorded;
}

Manifest decodeRecordedManifest(const JsonReader::Source& source, std::optional<std::uint64_t> size) {
  JsonReader in("the installed state", source, size);
  Manifest manifest;
  decodeState(in, {[&](JsonReader& reader, const Location& at) { manifest = decodeManifestRecord(reader, at); },
                   [](std::string&&, Stamp&&) {}});
  return manifest;
}

FileStamps decodeRecordedStamps(const std::vector<ManifestFile>& files, const JsonReader::Source& source,
                                std::optional<std::uint64_t> size) {
  JsonReader in("the installed state", source, size);
  FileStamps stamps(files);
  decodeState(in, {[](JsonReader& reader, const Location&) { reader.skip(); },
                   [&](std::string&& path, Stamp&& stamp) {
                     if (const ManifestFile* file = stamps.fileAt(path)) stamps.set(*file, stamp);
                   }});
  return stamps;
}

}  // namespace quill
