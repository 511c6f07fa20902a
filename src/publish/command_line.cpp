#include "publish/command_line.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "platform/known_options.h"
#include "build_settings.h"

namespace quill {
namespace {

constexpr std::array publishOptions = {
    KnownOption{"--game-version", true}, KnownOption{"--build", true},
    KnownOption{"--protocol", true},     KnownOption{"--min-launcher", true},
    KnownOption{"--launcher", true},     KnownOption{"--launcher-version", true},
    KnownOption{"--help"},               KnownOption{"--version"},
};

std::int64_t number(const std::string& option, const std::string& text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    throw UsageError(option + " takes a whole number, not \"" + text + "\"");
  }
  return value;
}

bool has(const std::vector<std::string>& arguments, std::string_view flag) {
  return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

}  // namespace

std::string publishUsage() {
  return "Usage: quillmoor-publish --game-version TEXT --build N [--protocol N] [--min-launcher N]\n"
         "                         [--launcher ZIP --launcher-version N] APP_DIR STORE_DIR\n"
         "Publishes the game application folder APP_DIR as one build into the update store STORE_DIR.\n"
         "\n"
         "  --game-version TEXT     the build's version as players see it, e.g. 0.3.0\n"
         "  --build N               the build number\n"
         "  --protocol N            the manifest's protocol number\n"
         "  --min-launcher N        launchers older than N refuse this build\n"
         "  --launcher ZIP          also publish this launcher archive...\n"
         "  --launcher-version N    ...as launcher version N\n"
         "  --help                  print this help and exit\n"
         "  --version               print the tool's version and exit\n"
         "A value may also be joined with \"=\", as in --build=12.\n"
         "\n"
         "Exit statuses: 0 published, 1 nothing was published (the reason is printed), 2 usage error.\n";
}

std::string publishVersionText() { return "quillmoor-publish " QUILL_PROJECT_VERSION "\n"; }

PublishCommand parsePublishCommand(const std::vector<std::string>& arguments) {
  PublishCommand command;
  if (has(arguments, "--help")) {
    command.action = PublishCommand::Action::help;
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

  std::vector<std::string> withProgram{"quillmoor-publish"};
  withProgram.insert(withProgram.end(), arguments.begin(), arguments.end());
  if (const auto unknown = unknownOptionIn(withProgram, publishOptions)) throw UsageError(*unknown);

  PublishRequest& request = command.request;
  std::vector<std::string> positional;
  bool hasVersion = false, hasBuild = false, hasLauncherVersion = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!argument.starts_with("--")) {
      positional.push_back(argument);
      continue;
    }
    std::string option = argument;
    std::string value;
    if (const std::size_t equals = argument.find('='); equals != std::string::npos) {
      option = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    } else {
      if (i + 1 >= arguments.size()) throw UsageError(argument + " needs a value");
      value = arguments[++i];
    }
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
    }
  }
  if (!hasVersion || !hasBuild) throw UsageError("--game-version and --build are required");
  if (request.launcherArchive.has_value() != hasLauncherVersion) {
    throw UsageError("--launcher and --launcher-version go together");
  }
  if (positional.size() != 2) throw UsageError("APP_DIR and STORE_DIR are required");
  request.appDir = positional[0];
  request.storeDir = positional[1];
  return command;
}

}  // namespace quill
