#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "publish/prune.h"
#include "publish/publisher.h"
#include "publish/upload.h"

namespace quill {

// A command line the publishing tool cannot act on; the message says why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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
};

// Reads the publishing tool's arguments (without the program path): a publish, or the
// command "prune", "upload", "resign", "verify" or "keygen" and its arguments. Throws UsageError.
PublishCommand parsePublishCommand(const std::vector<std::string>& arguments);

// Every option any of the tool's commands takes, each once.
std::vector<std::string> publishOptionNames();

// What "--help" prints.
std::string publishUsage();

// What "--version" prints: the tool's own version.
std::string publishVersionText();

}  // namespace quill
