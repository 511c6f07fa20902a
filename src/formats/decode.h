#pragma once

#include <string>
#include <string_view>

#include "formats/file_stamps.h"
#include "formats/format_error.h"
#include "formats/json_reader.h"
#include "formats/recorded_build.h"
#include "formats/records.h"
#include "formats/windows_names.h"

namespace quill {

// Each throws FormatError naming the record and key at fault, or where the text is not
// JSON (see JsonReader). Keys a record does not know are ignored, and a key whose value
// is null counts as absent. A manifest whose names could escape the install folder,
// whose digests are not 64 hexadecimal characters, or that breaks the rules of
// checkManifestRules is refused like any other malformed one; under `names`' rules, so
// is one whose paths the player's file system cannot hold as they stand.
Manifest decodeManifest(std::string_view json, FileNameRules names = FileNameRules::posix);
InstalledState decodeInstalledState(std::string_view json);
// The same read from `source` in pieces, so that the text is never held whole.
InstalledState decodeInstalledState(const JsonReader::Source& source, std::optional<std::uint64_t> size = std::nullopt);
// installed.json as a run keeps it: refused where decodeInstalledState refuses (its
// stamps are read and checked too), but for the rules that need a manifest's whole file
// list (the launcher checked them before it wrote the record); the files are only
// fingerprinted and no stamp is kept.
RecordedBuild decodeRecordedBuild(const JsonReader::Source& source, std::optional<std::uint64_t> size = std::nullopt);
// Only the manifest of installed.json, all its rules checked; its stamps are read and
// checked, and dropped.
Manifest decodeRecordedManifest(const JsonReader::Source& source, std::optional<std::uint64_t> size = std::nullopt);
// channels.json: every name a channel's (not "default"), none twice.
ChannelIndex decodeChannelIndex(std::string_view json);
// choice.json beneath an install root.
PlayerChoice decodePlayerChoice(std::string_view json);
// Only the stamps of installed.json, those of `files`' paths (the others could vouch for
// nothing); its manifest is skipped.
FileStamps decodeRecordedStamps(const std::vector<ManifestFile>& files, const JsonReader::Source& source,
                                std::optional<std::uint64_t> size = std::nullopt);

}  // namespace quill
