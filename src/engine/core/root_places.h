#pragma once

#include <string>
#include <string_view>

#include "formats/records.h"

namespace quill {

// The names of what the engine keeps beneath an install root, stated once, relative to
// the root as RootFolder takes them.
struct RootPlaces {
  // The game's application folder when the manifest names none.
  static constexpr std::string_view defaultAppName = "Quillmoor.app";
  static constexpr std::string_view lockName = ".lock";
  static constexpr std::string_view stateName = "installed.json";
  // The player's choice of channel and build, when it is not the default channel's newest.
  static constexpr std::string_view choiceName = "choice.json";
  static constexpr std::string_view gameName = "game";
  static constexpr std::string_view stagingName = "staging";
  static constexpr std::string_view stagedFilesName = "staging/files";
  static constexpr std::string_view stagedChunksName = "staging/chunks";
  static constexpr std::string_view installJournalName = "staging/install.json";
  static constexpr std::string_view launcherWorkName = "launcher-update";
  // What an update replaced, kept to go back to without the network.
  static constexpr std::string_view previousName = "previous";
  static constexpr std::string_view previousStateName = "previous/installed.json";
  static constexpr std::string_view previousFilesName = "previous/files";
  static constexpr std::string_view previousChunksName = "previous/chunks";

  static std::string appName(const Manifest& manifest);  // "game/<app>"
  static std::string stagedFileName(const Digest& h) { return std::string(stagedFilesName) + "/" + h; }
  // A chunked file being rebuilt, named by its digest, its chunks written in place as
  // they arrive; and beside it the record of the ranges that hold verified chunks.
  static std::string workFileLeaf(const Digest& h) { return h + ".part"; }
  static std::string rangesLeaf(const Digest& h) { return h + ".ranges"; }
  static std::string workFileName(const Digest& h) { return std::string(stagedChunksName) + "/" + workFileLeaf(h); }
  static std::string rangesName(const Digest& h) { return std::string(stagedChunksName) + "/" + rangesLeaf(h); }
  // A whole file whose transfer was cut, beside where it is staged once whole: the bytes
  // that came, and the record of how many of them count.
  static std::string partFileName(const Digest& h) { return std::string(stagedFilesName) + "/" + workFileLeaf(h); }
  static std::string partRecordName(const Digest& h) { return std::string(stagedFilesName) + "/" + rangesLeaf(h); }
};

}  // namespace quill
