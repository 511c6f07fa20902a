// quillmoor-publish: turns a game's application folder into a build on an update store,
// prunes the store and uploads it.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "publish/command_line.h"
#include "publish/progress_line.h"

namespace {

std::string buildList(const std::vector<std::int64_t>& builds) {
  std::string list;
  for (const std::int64_t build : builds) list += (list.empty() ? "" : ", ") + std::to_string(build);
  return list.empty() ? "none" : list;
}

int runPublish(const quill::PublishRequest& request) {
  quill::PublishSummary summary;
  {
    quill::ProgressLine progress(stderr);
    summary = quill::publish(request, [&](const quill::PublishCounts& counts) { progress.show(counts); });
  }
  std::printf("published %s %s (build %lld): %lld files, %lld bytes; %lld new objects, %lld new bytes%s\n",
              summary.manifest.app.c_str(), summary.manifest.version.c_str(),
              static_cast<long long>(summary.manifest.build), static_cast<long long>(summary.files),
              static_cast<long long>(summary.bytes), static_cast<long long>(summary.newObjects),
              static_cast<long long>(summary.newBytes),
              summary.manifestChanged ? "" : "; the store already published exactly this");
  return 0;
}

int runPrune(const quill::PruneRequest& request) {
  const quill::PruneSummary summary = quill::prune(request);
  std::printf("%s %lld objects (%s) and the history of builds %s; builds %s stay\n",
              request.dryRun ? "would remove" : "removed", static_cast<long long>(summary.objects),
              (quill::megabytesText(summary.bytes) + " MB").c_str(), buildList(summary.droppedBuilds).c_str(),
              buildList(summary.keptBuilds).c_str());
  return 0;
}

int runKeygen(const std::filesystem::path& keyFile) {
  const std::string key = quill::generateSigningKey(keyFile);
  std::printf("wrote the private key to %s (keep it secret) and the public key to %s.pub:\n%s\n"
              "build launchers that trust it with -DQUILL_TRUSTED_KEYS=%s\n",
              keyFile.c_str(), keyFile.c_str(), key.c_str(), key.c_str());
  return 0;
}

int runUpload(const quill::UploadRequest& request) {
  quill::upload(request, [](const std::string& line) { std::printf("%s\n", line.c_str()); });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  quill::PublishCommand command;
  try {
    command = quill::parsePublishCommand(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const quill::UsageError& error) {
    std::fprintf(stderr, "quillmoor-publish: %s\n%s", error.what(), quill::publishUsage().c_str());
    return 2;
  }
  using Action = quill::PublishCommand::Action;
  const char* nothing = "nothing was published";
  try {
    switch (command.action) {
      case Action::help:
        std::fputs(quill::publishUsage().c_str(), stdout);
        return 0;
      case Action::version:
        std::fputs(quill::publishVersionText().c_str(), stdout);
        return 0;
      case Action::prune:
        nothing = "pruning stopped";
        return runPrune(command.prune);
      case Action::keygen:
        nothing = "no key was written";
        return runKeygen(command.keyFile);
      case Action::upload:
        nothing = "manifest.json was not uploaded";
        return runUpload(command.upload);
      case Action::publish:
        return runPublish(command.request);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quillmoor-publish: %s; %s\n", error.what(), nothing);
    return 1;
  }
  return 1;
}
