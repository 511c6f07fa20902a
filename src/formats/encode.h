#pragma once

#include <string>

#include "formats/file_stamps.h"
#include "formats/format_error.h"
#include "formats/json_writer.h"
#include "formats/records.h"

namespace quill {

// installed.json: compact, keys in sorted order, absent optionals left out.
// Throws FormatError for a stamp whose time is not a finite number.
std::string encodeInstalledState(const InstalledState& state);
// The same handed to `sink` in pieces as it is written, from the parts of a state (the
// stamps of `manifest`'s files), so that neither the whole text nor a copy of the manifest
// is ever held.
void encodeInstalledState(const Manifest& manifest, const FileStamps& stamps, std::optional<std::int64_t> highestBuild,
                          const JsonWriter::Sink& sink);

// channels.json (names in the order given) and choice.json, compact.
std::string encodeChannelIndex(const ChannelIndex& index);
std::string encodePlayerChoice(const PlayerChoice& choice);

struct StoreExtension;

// manifest.json as the publishing side writes it, by the same rules, with the store's
// extension where one is given.
std::string encodeManifest(const Manifest& manifest, const StoreExtension* extension = nullptr);
void encodeManifest(const Manifest& manifest, const JsonWriter::Sink& sink);

}  // namespace quill
