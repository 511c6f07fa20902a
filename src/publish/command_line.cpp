#include "publish/command_line.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <charconv>
#include <span>

#include "chunking/cdc.h"
#include "formats/store_extension.h"
#include "platform/known_options.h"
#include "build_settings.h"

namespace quill {
namespace {

constexpr std::array publishOptions = {
    KnownOption{"--game-version", true}, KnownOption{"--build", true},
    KnownOption{"--protocol", true},     KnownOption{"--min-launcher", true},
    KnownOption{"--launcher", true},     KnownOption{"--launcher-version", true},
    KnownOption{"--sign-key", true},     KnownOption{"--allow-rollback"},
    KnownOption{"--valid-for", true},    KnownOption{"--compress-level", true},
    KnownOption{"--no-compress"},        KnownOption{"--pack-size", true},
    KnownOption{"--pack-below", true},   KnownOption{"--no-packs"},
    KnownOption{"--patches-from", true}, KnownOption{"--patch-level", true},
    KnownOption{"--no-patches"},         KnownOption{"--help"},
    KnownOption{"--version"},
};
constexpr std::array resignOptions = {KnownOption{"--sign-key", true}, KnownOption{"--valid-for", true},
                                      KnownOption{"--help"}};
constexpr std::array pruneOptions = {KnownOption{"--keep", true}, KnownOption{"--dry-run"}, KnownOption{"--help"}};
constexpr std::array uploadOptions = {KnownOption{"--no-verify"}, KnownOption{"--help"}};
constexpr std::array verifyOptions = {KnownOption{"--public-key", true}, KnownOption{"--help"}};
constexpr std::array keygenOptions = {KnownOption{"--help"}};

std::int64_t number(const std::string& option, const std::string& text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    throw UsageError(option + " takes a whole number, not \"" + text + "\"");
  }
  return value;
}

// "30d", "12h": a whole number of seconds, minutes, hours, days or weeks, up to a century.
std::chrono::seconds duration(const std::string& option, const std::string& text) {
  constexpr std::int64_t century = std::int64_t{36'525} * 86'400;
  const std::string problem = option + " takes a time such as 30d or 12h (a whole number and s, m, h, d or w), not \"" + text + "\"";
  if (text.size() < 2 || text.front() < '1' || text.front() > '9') throw UsageError(problem);
  std::int64_t count = 0;
  const char* end = text.data() + text.size() - 1;
  const auto [stop, error] = std::from_chars(text.data(), end, count);
  if (error != std::errc() || stop != end) throw UsageError(problem);
  std::int64_t unit = 0;
  switch (text.back()) {
    case 's': unit = 1; break;
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    case 'd': unit = 86'400; break;
    case 'w': unit = 604'800; break;
    default: throw UsageError(problem);
  }
  if (count > century / unit) throw UsageError(option + " is longer than a century: \"" + text + "\"");
  return std::chrono::seconds(count * unit);
}

// "64K", "2M", "4096": a number of bytes, with K (KiB) or M (MiB) after it, from 1 to `most`.
std::int64_t byteSize(const std::string& option, const std::string& text, std::int64_t most) {
  const std::string problem = option + " takes a size such as 64K or 2M (a whole number of bytes, or K or M after it), not \"" + text + "\"";
  const int shift = text.ends_with('K') ? 10 : text.ends_with('M') ? 20 : 0;
  const std::string digits = shift == 0 ? text : text.substr(0, text.size() - 1);
  std::int64_t count = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || count < 1) throw UsageError(problem);
  if (count > (most >> shift)) throw UsageError(option + " is at most " + std::to_string(most >> 20) + "M, not \"" + text + "\"");
  return count << shift;
}

bool has(const std::vector<std::string>& arguments, std::string_view flag) {
  return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

// The options (name and value, flags with an empty value) and the other arguments, in
// order, once every option is known to `known`.
struct SplitArguments {
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> positional;
};
SplitArguments split(const std::vector<std::string>& arguments, std::span<const KnownOption> known) {
  std::vector<std::string> withProgram{"quillmoor-publish"};
  withProgram.insert(withProgram.end(), arguments.begin(), arguments.end());
  if (const auto unknown = unknownOptionIn(withProgram, known)) throw UsageError(*unknown);
  SplitArguments split;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!argument.starts_with("--")) {
      split.positional.push_back(argument);
      continue;
    }
    const std::size_t equals = argument.find('=');
    const std::string option = argument.substr(0, equals);
    std::string value;
    const bool takesValue =
        std::any_of(known.begin(), known.end(), [&](const KnownOption& k) { return k.takesValue && k.name == option; });
    if (equals != std::string::npos) {
      value = argument.substr(equals + 1);
    } else if (takesValue) {
      if (i + 1 >= arguments.size()) throw UsageError(argument + " needs a value");
      value = arguments[++i];
    }
    split.options.emplace_back(option, value);
  }
  return split;
}

// A zstd level: 1 to 19.
int zstdLevel(const std::string& option, const std::string& value) {
  const std::int64_t level = number(option, value);
  if (level < 1 || level > 19) throw UsageError(option + " is from 1 to 19, not " + value);
  return static_cast<int>(level);
}

// The patches' options of a publish; each may be given only while patches are made.
void patchSettings(const std::vector<std::pair<std::string, std::string>>& options, ExtensionSettings& settings) {
  bool given = false;
  for (const auto& [option, value] : options) {
    if (option == "--patches-from") {
      settings.patchesFrom = number(option, value);
      if (settings.patchesFrom < 1) throw UsageError("--patches-from needs at least 1; --no-patches makes none");
      given = true;
    } else if (option == "--patch-level") {
      settings.patchLevel = zstdLevel(option, value);
      given = true;
    } else if (option == "--no-patches") {
      settings.patches = false;
    }
  }
  if (given && !settings.patches) throw UsageError("--patches-from and --patch-level need patches; --no-patches turns them off");
}

// The store extension's options of a publish; each may be given only while what it sets is on.
ExtensionSettings extensionSettings(const std::vector<std::pair<std::string, std::string>>& options) {
  ExtensionSettings settings;
  bool levelGiven = false, packingGiven = false;
  for (const auto& [option, value] : options) {
    if (option == "--compress-level") {
      settings.level = zstdLevel(option, value);
      levelGiven = true;
    } else if (option == "--no-compress") {
      settings.compress = false;
    } else if (option == "--pack-size") {
      settings.packSize = byteSize(option, value, largestCarriedPiece);
      packingGiven = true;
    } else if (option == "--pack-below") {
      settings.packBelow = byteSize(option, value, CDC::chunkFilesFrom);
      packingGiven = true;
    } else if (option == "--no-packs") {
      settings.packs = false;
    }
  }
  if (levelGiven && !settings.compress) throw UsageError("--compress-level and --no-compress contradict each other");
  if (packingGiven && !settings.packs) throw UsageError("--pack-size and --pack-below need packs; --no-packs turns them off");
  patchSettings(options, settings);
  return settings;
}

PublishRequest publishRequest(const std::vector<std::string>& arguments) {
  PublishRequest request;
  const SplitArguments parts = split(arguments, publishOptions);
  bool hasVersion = false, hasBuild = false, hasLauncherVersion = false;
  for (const auto& [option, value] : parts.options) {
    if (option == "--game-version") {
      request.version = value;
      hasVersion = true;
    } else if (option == "--build") {
      request.build = number(option, value);
      hasBuild = true;
    } else if (option == "--protocol") {
      request.protocol = number(option, value);
    } else if (option == "--min-launcher") {
      request.minLauncher = number(option, value);
    } else if (option == "--launcher") {
      request.launcherArchive = value;
    } else if (option == "--launcher-version") {
      request.launcherVersion = number(option, value);
      hasLauncherVersion = true;
    } else if (option == "--sign-key") {
      request.signKey = value;
    } else if (option == "--allow-rollback") {
      request.allowRollback = true;
    } else if (option == "--valid-for") {
      request.validFor = duration(option, value);
    }
  }
  // An expiry means something only under a signature, and a rollback mark that never
  // expired could be replayed for ever.
  if (request.validFor && !request.signKey) throw UsageError("--valid-for needs --sign-key: an expiry counts only when signed");
  if (request.allowRollback && !request.validFor) {
    throw UsageError("--allow-rollback needs --valid-for: a rollback mark counts only until its manifest expires");
  }
  if (!hasVersion || !hasBuild) throw UsageError("--game-version and --build are required");
  if (request.launcherArchive.has_value() != hasLauncherVersion) {
    throw UsageError("--launcher and --launcher-version go together");
  }
  if (parts.positional.size() != 2) throw UsageError("APP_DIR and STORE_DIR are required");
  request.appDir = parts.positional[0];
  request.storeDir = parts.positional[1];
  request.extension = extensionSettings(parts.options);
  return request;
}

PruneRequest pruneRequest(const std::vector<std::string>& arguments) {
  PruneRequest request;
  const SplitArguments parts = split(arguments, pruneOptions);
  bool hasKeep = false;
  for (const auto& [option, value] : parts.options) {
    if (option == "--keep") {
      request.keep = number(option, value);
      hasKeep = true;
      if (request.keep < 1) throw UsageError("--keep needs at least 1");
    } else if (option == "--dry-run") {
      request.dryRun = true;
    }
  }
  if (!hasKeep) throw UsageError("prune needs --keep N");
  if (parts.positional.size() != 1) throw UsageError("prune needs STORE_DIR");
  request.store = parts.positional[0];
  return request;
}

ResignRequest resignRequest(const std::vector<std::string>& arguments) {
  ResignRequest request;
  const SplitArguments parts = split(arguments, resignOptions);
  bool hasKey = false, hasValidFor = false;
  for (const auto& [option, value] : parts.options) {
    if (option == "--sign-key") {
      request.signKey = value;
      hasKey = true;
    } else if (option == "--valid-for") {
      request.validFor = duration(option, value);
      hasValidFor = true;
    }
  }
  if (!hasKey || !hasValidFor) throw UsageError("resign needs --sign-key KEYFILE and --valid-for TIME");
  if (parts.positional.size() != 1) throw UsageError("resign needs STORE_DIR");
  request.store = parts.positional[0];
  return request;
}

UploadRequest uploadRequest(const std::vector<std::string>& arguments) {
  const SplitArguments parts = split(arguments, uploadOptions);
  if (parts.positional.size() != 2) throw UsageError("upload needs STORE_DIR and REMOTE");
  UploadRequest request{parts.positional[0], parts.positional[1]};
  for (const auto& [option, value] : parts.options) {
    if (option == "--no-verify") request.verify = false;
  }
  return request;
}

VerifyRequest verifyRequest(const std::vector<std::string>& arguments) {
  const SplitArguments parts = split(arguments, verifyOptions);
  if (parts.positional.size() != 1) throw UsageError("verify needs STORE_DIR");
  VerifyRequest request{parts.positional[0], std::nullopt};
  for (const auto& [option, value] : parts.options) {
    if (option == "--public-key") request.publicKey = value;
  }
  return request;
}

// The help's parts: its forms and summary, its options, its commands and exit statuses.
constexpr std::string_view usageHelp =
    "Usage: quillmoor-publish --game-version TEXT --build N [--protocol N] [--min-launcher N]\n"
    "                         [--launcher ZIP --launcher-version N] [--sign-key KEYFILE]\n"
    "                         [--valid-for TIME [--allow-rollback]]\n"
    "                         [--compress-level N | --no-compress]\n"
    "                         [--pack-size SIZE] [--pack-below SIZE] [--no-packs]\n"
    "                         [--patches-from N] [--patch-level N | --no-patches] APP_DIR STORE_DIR\n"
    "       quillmoor-publish resign --sign-key KEYFILE --valid-for TIME STORE_DIR\n"
    "       quillmoor-publish prune --keep N [--dry-run] STORE_DIR\n"
    "       quillmoor-publish verify [--public-key KEYFILE.pub] STORE_DIR\n"
    "       quillmoor-publish upload [--no-verify] STORE_DIR REMOTE\n"
    "       quillmoor-publish keygen KEYFILE\n"
    "Publishes the game application folder APP_DIR as one build into the update store STORE_DIR.\n"
    "\n";

constexpr std::string_view optionsHelp =
    "Options:\n"
    "  --game-version TEXT     the build's version as players see it, e.g. 0.3.0\n"
    "  --build N               the build number\n"
    "  --protocol N            the manifest's protocol number\n"
    "  --min-launcher N        launchers older than N refuse this build\n"
    "  --launcher ZIP          also publish this launcher archive...\n"
    "  --launcher-version N    ...as launcher version N\n"
    "  --sign-key KEYFILE      sign the manifest (manifest.json.sig) with this private key\n"
    "  --valid-for TIME        the signature expires after TIME (such as 30d or 12h: s, m, h, d, w);\n"
    "                          launchers refuse the manifest from then on until it is re-signed\n"
    "  --allow-rollback        mark the build as deliberately older than one published before\n"
    "                          (needs --valid-for: the mark ends when the manifest expires)\n"
    "  --compress-level N      the zstd level of the store extension's compressed copies and packs,\n"
    "                          1 to 19 (3)\n"
    "  --no-compress           write no compressed copies of files and chunks, and store packs\n"
    "                          uncompressed\n"
    "  --pack-size SIZE        a pack of small files closes once it holds SIZE bytes (2M; a whole\n"
    "                          number, or K or M after it; at most 16M)\n"
    "  --pack-below SIZE       files smaller than SIZE go into packs (64K; at most 8M)\n"
    "  --no-packs              put no files into packs\n"
    "  --patches-from N        make patches of the pieces that changed against each of the newest\n"
    "                          N other builds in the store's history (3)\n"
    "  --patch-level N         the zstd level of the patches, 1 to 19 (9; higher is smaller and\n"
    "                          slower)\n"
    "  --no-patches            make no patches; with --no-compress and --no-packs too, the\n"
    "                          manifest carries no store extension\n"
    "  --keep N                prune: keep the newest N builds and the current one\n"
    "  --dry-run               prune: only list what would go\n"
    "  --public-key KEYFILE    verify: check manifest.json.sig with this public key (keygen's .pub)\n"
    "  --no-verify             upload: do not verify the store first\n"
    "  --help                  print this help and exit\n"
    "  --version               print the tool's version and exit\n"
    "A value may also be joined with \"=\", as in --build=12.\n"
    "A publish also writes a store extension, which launchers may use instead of plain objects\n"
    "(compressed copies of files and chunks where zstd saves an eighth, small files in packs, and\n"
    "patches of changed pieces against earlier builds where they save a quarter).\n"
    "\n";

constexpr std::string_view commandsHelp =
    "Commands:\n"
    "  resign                  renew the current manifest's expiry and signature; its build and\n"
    "                          objects stay\n"
    "  prune                   remove the objects that neither the newest N builds nor the current\n"
    "                          one use (their store extensions' objects stay with them)\n"
    "  verify                  read every object and manifest of the store and print each problem\n"
    "                          on a line of its own: an object missing, damaged or of the wrong\n"
    "                          size, a manifest that does not decode, an expired manifest, a\n"
    "                          store extension a launcher would ignore or an object of it that\n"
    "                          does not decode to its pieces (a patch, against its references),\n"
    "                          and (with --public-key) a signature that is not the key's\n"
    "  upload                  copy the store to an rclone remote (S3, GCS, Azure, B2, SFTP,\n"
    "                          WebDAV...): the objects first (the plain ones, then the store\n"
    "                          extension's), then the build's history entry and signature,\n"
    "                          manifest.json last; it verifies the store first and uploads\n"
    "                          nothing when it finds a problem\n"
    "  keygen                  write a new signing key to KEYFILE (private, mode 0600) and\n"
    "                          KEYFILE.pub (public, for the launcher's build setting\n"
    "                          QUILL_TRUSTED_KEYS)\n"
    "\n"
    "Exit statuses:\n"
    "  0    done (verify: no problem found)\n"
    "  1    nothing was published, pruned, re-signed or uploaded (the reason is printed),\n"
    "       or verify found a problem\n"
    "  2    usage error\n";

}  // namespace

std::string publishUsage() {
  return std::string(usageHelp) + std::string(optionsHelp) + std::string(commandsHelp);
}

std::vector<std::string> publishOptionNames() {
  std::vector<std::string> names;
  for (const std::span<const KnownOption> options : {std::span<const KnownOption>(publishOptions), std::span<const KnownOption>(resignOptions),
                                                     std::span<const KnownOption>(pruneOptions), std::span<const KnownOption>(uploadOptions),
                                                     std::span<const KnownOption>(verifyOptions), std::span<const KnownOption>(keygenOptions)}) {
    for (const KnownOption& option : options) {
      if (std::find(names.begin(), names.end(), option.name) == names.end()) names.emplace_back(option.name);
    }
  }
  return names;
}

std::string publishVersionText() { return "quillmoor-publish " QUILL_PROJECT_VERSION "\n"; }

PublishCommand parsePublishCommand(const std::vector<std::string>& arguments) {
  PublishCommand command;
  if (has(arguments, "--help")) {
    command.action = PublishCommand::Action::help;
    return command;
  }
  if (!arguments.empty() && arguments.front() == "prune") {
    command.action = PublishCommand::Action::prune;
    command.prune = pruneRequest({arguments.begin() + 1, arguments.end()});
    return command;
  }
  if (!arguments.empty() && arguments.front() == "keygen") {
    const SplitArguments parts = split({arguments.begin() + 1, arguments.end()}, keygenOptions);
    if (parts.positional.size() != 1) throw UsageError("keygen needs KEYFILE");
    command.action = PublishCommand::Action::keygen;
    command.keyFile = parts.positional[0];
    return command;
  }
  if (!arguments.empty() && arguments.front() == "resign") {
    command.action = PublishCommand::Action::resign;
    command.resign = resignRequest({arguments.begin() + 1, arguments.end()});
    return command;
  }
  if (!arguments.empty() && arguments.front() == "verify") {
    command.action = PublishCommand::Action::verify;
    command.verify = verifyRequest({arguments.begin() + 1, arguments.end()});
    return command;
  }
  if (!arguments.empty() && arguments.front() == "upload") {
    command.action = PublishCommand::Action::upload;
    command.upload = uploadRequest({arguments.begin() + 1, arguments.end()});
    return command;
  }
  if (has(arguments, "--version")) {
    if (arguments.size() == 1) {
      command.action = PublishCommand::Action::version;
      return command;
    }
    // The game's version used to be "--version TEXT"; publishing under the tool's
    // version flag would be a silent mistake.
    throw UsageError("--version prints the tool's version and takes nothing else; give the game's version with --game-version TEXT");
  }
  command.request = publishRequest(arguments);
  return command;
}

}  // namespace quill
