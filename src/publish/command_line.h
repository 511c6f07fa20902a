#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "publish/prune.h"
#include "publish/publisher.h"
#include "publish/tool_output.h"
#include "publish/upload.h"
#include "publish/usage_error.h"  // IWYU pragma: export (what parsePublishCommand throws)

namespace quill {

struct VerifyRequest {
  std::filesystem::path store;
  std::optional<std::filesystem::path> publicKey;  // the signature is checked with it
};

struct PublishCommand {
  enum class Action { publish, prune, upload, resign, verify, keygen, help, version };
  Action action = Action::publish;
  PublishRequest request;         // for `publish`
  PruneRequest prune;             // for `prune`
  UploadRequest upload;           // for `upload`
  ResignRequest resign;           // for `resign`
  VerifyRequest verify;           // for `verify`
  std::filesystem::path keyFile;  // for `keygen`
  OutputForm output;              // --json, --quiet
};

// Reads the publishing tool's arguments (without the program path): a publish, or the
// command "prune", "upload", "resign", "verify" or "keygen" and its arguments. Throws UsageError.
PublishCommand parsePublishCommand(const std::vector<std::string>& arguments);

// Every option any of the tool's commands takes, each once.
std::vector<std::string> publishOptionNames();

// The options one command takes, in the help's order: "" names the publish itself, the
// others by their words ("prune"). Nothing for a word that names no command.
std::vector<std::string> publishOptionNames(std::string_view command);

// The words that name the tool's commands, in the help's order ("resign", "prune", …).
std::vector<std::string> publishCommandNames();

// What "--help" prints.
std::string publishUsage();

// What "--version" prints: the tool's own version.
std::string publishVersionText();

}  // namespace quill
