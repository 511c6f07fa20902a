// quillmoor-publish: turns a game's application folder into a build on an update store,
// prunes the store and uploads it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "formats/records.h"
#include "formats/utc_time.h"
#include "publish/command_line.h"
#include "publish/progress_line.h"
#include "publish/prune.h"
#include "publish/publisher.h"
#include "publish/store_check.h"
#include "publish/store_lock.h"
#include "publish/upload.h"

namespace {

std::string buildList(const std::vector<std::int64_t>& builds) {
  std::string list;
  for (const std::int64_t build : builds) list += (list.empty() ? "" : ", ") + std::to_string(build);
  return list.empty() ? "none" : list;
}

// "1 object", "2 objects", "2 patches".
std::string counted(std::int64_t count, const std::string& thing) {
  const char* plural = thing.ends_with("ch") ? "es" : "s";
  return std::to_string(count) + " " + thing + (count == 1 ? "" : plural);
}

int runPublish(const quill::PublishRequest& request) {
  quill::PublishSummary summary;
  {
    quill::ProgressLine progress(stderr);
    summary = quill::publish(request, [&](const quill::PublishCounts& counts) { progress.show(counts); });
  }
  const std::string expiry = summary.manifest.expires ? "; expires " + quill::utcTimeText(*summary.manifest.expires)
                                                      : "";
  std::printf("published %s %s (build %lld): %lld files, %lld bytes; %lld new objects, %lld new bytes%s%s\n",
              summary.manifest.app.c_str(), summary.manifest.version.c_str(),
              static_cast<long long>(summary.manifest.build), static_cast<long long>(summary.files),
              static_cast<long long>(summary.bytes), static_cast<long long>(summary.newObjects),
              static_cast<long long>(summary.newBytes), expiry.c_str(),
              summary.manifestChanged ? "" : "; the store already published exactly this");
  if (const auto& extension = summary.extension) {
    const std::vector<std::int64_t>& against = extension->patchedAgainst;
    const std::string patches = against.empty() ? ""
                                                : ", " + counted(extension->patches, "patch") + " against build" +
                                                      (against.size() == 1 ? " " : "s ") +
                                                      buildList({against.rbegin(), against.rend()}) + " (saving " +
                                                      std::to_string(extension->patchesSave) + " bytes)";
    const std::string changes = extension->changePacks == 0
                                    ? ""
                                    : ", " + counted(extension->changePacks, "pack") + " of changes carrying " +
                                          counted(extension->changedPieces, "piece");
    std::printf("extension: %lld compressed %s (saving %lld bytes), %s of %s (saving %lld bytes)%s%s\n",
                static_cast<long long>(extension->copies), extension->copies == 1 ? "copy" : "copies",
                static_cast<long long>(extension->copiesSave), counted(extension->packs, "pack").c_str(),
                counted(extension->packedFiles, "file").c_str(), static_cast<long long>(extension->packsSave),
                patches.c_str(), changes.c_str());
  }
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
  std::printf(
      "wrote the private key to %s (keep it secret) and the public key to %s.pub:\n%s\n"
      "build launchers that trust it with -DQUILL_TRUSTED_KEYS=%s\n",
      keyFile.string().c_str(), keyFile.string().c_str(), key.c_str(), key.c_str());
  return 0;
}

int runResign(const quill::ResignRequest& request) {
  const quill::Manifest manifest = quill::resign(request);
  std::printf("re-signed %s %s (build %lld): expires %s\n", manifest.app.c_str(), manifest.version.c_str(),
              static_cast<long long>(manifest.build), quill::utcTimeText(manifest.expires.value_or(0)).c_str());
  return 0;
}

int runVerify(const quill::VerifyRequest& request) {
  const auto key = request.publicKey ? std::optional(quill::readPublicKey(*request.publicKey)) : std::nullopt;
  // The lock would make a folder that is missing.
  if (!std::filesystem::is_directory(request.store))
    throw quill::PublishError(request.store.string() + " is not a store folder");
  quill::StoreCheck check;
  {
    const quill::StoreLock lock(request.store);
    quill::ProgressLine progress(stderr);
    check = quill::checkStore(
        request.store, key, std::chrono::system_clock::now(), [&](const quill::StoreCheckCounts& counts) {
          progress.show("checked " + std::to_string(counts.objectsDone) + " of " + std::to_string(counts.objects) +
                            " objects · " + quill::megabytesText(counts.bytesDone) + " of " +
                            quill::megabytesText(counts.bytes) + " MB",
                        counts.objectsDone >= counts.objects);
        });
  }
  for (const std::string& problem : check.problems) std::printf("%s\n", problem.c_str());
  for (const std::string& note : check.notes) std::printf("%s\n", note.c_str());
  std::printf("checked %s and %s: %s\n", counted(check.objects, "object").c_str(),
              counted(check.manifests, "manifest").c_str(),
              check.problems.empty() ? "no problem" : counted(std::ssize(check.problems), "problem").c_str());
  return check.problems.empty() ? 0 : 1;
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
      case Action::resign:
        nothing = "nothing was re-signed";
        return runResign(command.resign);
      case Action::verify:
        nothing = "the store was not verified";
        return runVerify(command.verify);
      case Action::upload:
        nothing = "manifest.json was not uploaded";
        return runUpload(command.upload);
      case Action::publish:
        return runPublish(command.request);
    }
  } catch (const quill::StoreWaitInterrupted& interrupted) {
    // As a run cut short by Ctrl-C or SIGTERM ends: nothing was done yet.
    std::fprintf(stderr, "quillmoor-publish: %s; %s\n", interrupted.what(), nothing);
    return 128 + interrupted.signal();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quillmoor-publish: %s; %s\n", error.what(), nothing);
    return 1;
  }
  return 1;
}
