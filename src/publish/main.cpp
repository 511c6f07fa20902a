// quillmoor-publish: turns a game's application folder into a build on an update store.
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "publish/publisher.h"

namespace {

constexpr const char* usage =
    "usage: quillmoor-publish --version TEXT --build N [--protocol N] [--min-launcher N]\n"
    "                         [--launcher ZIP --launcher-version N] APP_DIR STORE_DIR\n";

struct UsageError {
  std::string message;
};

std::int64_t number(const std::string& option, const std::string& text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    throw UsageError{option + " takes a whole number, not \"" + text + "\""};
  }
  return value;
}

quill::PublishRequest parse(int argc, char** argv) {
  quill::PublishRequest request;
  std::vector<std::string> positional;
  bool hasVersion = false, hasBuild = false, hasLauncherVersion = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (!argument.starts_with("--")) {
      positional.push_back(argument);
      continue;
    }
    if (i + 1 >= argc) throw UsageError{argument + " needs a value"};
    const std::string value = argv[++i];
    if (argument == "--version") {
      request.version = value;
      hasVersion = true;
    } else if (argument == "--build") {
      request.build = number(argument, value);
      hasBuild = true;
    } else if (argument == "--protocol") {
      request.protocol = number(argument, value);
    } else if (argument == "--min-launcher") {
      request.minLauncher = number(argument, value);
    } else if (argument == "--launcher") {
      request.launcherArchive = value;
    } else if (argument == "--launcher-version") {
      request.launcherVersion = number(argument, value);
      hasLauncherVersion = true;
    } else {
      throw UsageError{"unknown option " + argument};
    }
  }
  if (!hasVersion || !hasBuild) throw UsageError{"--version and --build are required"};
  if (request.launcherArchive.has_value() != hasLauncherVersion) {
    throw UsageError{"--launcher and --launcher-version go together"};
  }
  if (positional.size() != 2) throw UsageError{"APP_DIR and STORE_DIR are required"};
  request.appDir = positional[0];
  request.storeDir = positional[1];
  return request;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  quill::PublishRequest request;
  try {
    request = parse(argc, argv);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "quillmoor-publish: %s\n%s", error.message.c_str(), usage);
    return 2;
  }
  try {
    const quill::PublishSummary summary = quill::publish(request);
    std::printf("published %s %s (build %lld): %lld files, %lld bytes; %lld new objects, %lld new bytes\n",
                summary.manifest.app.c_str(), summary.manifest.version.c_str(),
                static_cast<long long>(summary.manifest.build), static_cast<long long>(summary.files),
                static_cast<long long>(summary.bytes), static_cast<long long>(summary.newObjects),
                static_cast<long long>(summary.newBytes));
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quillmoor-publish: %s; nothing was published\n", error.what());
    return 1;
  }
}
