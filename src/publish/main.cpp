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
#include "formats/store_channels.h"
#include "formats/utc_time.h"
#include "platform/file_system_facts.h"
#include "platform/process_arguments.h"
#include "platform/standard_streams.h"
#include "publish/command_line.h"
#include "publish/json_report.h"
#include "publish/progress_line.h"
#include "publish/prune.h"
#include "publish/publisher.h"
#include "publish/store_check.h"
#include "publish/store_lock.h"
#include "publish/tool_output.h"
#include "publish/upload.h"

namespace {

// Keeps the order it is given: {9, 10} becomes "9, 10". An empty list becomes "none", so that the
// sentences built around it still read.
std::string buildList(const std::vector<std::int64_t>& builds) {
  std::string list;
  for (const std::int64_t build : builds) list += (list.empty() ? "" : ", ") + std::to_string(build);
  return list.empty() ? "none" : list;
}

// "1 object", "2 objects", "2 patches".
std::string counted(std::int64_t count, const std::string& thing) {
  // The plural goes by the ending alone: "patch" gets "es", anything else "s". A noun such as
  // "copy" would come out as "copys", which is why extensionLine spells out copy and copies
  // itself.
  const char* plural = thing.ends_with("ch") ? "es" : "s";
  return std::to_string(count) + " " + thing + (count == 1 ? "" : plural);
}

// " in channel beta" for a build of a channel other than the default one.
std::string inChannel(const quill::Manifest& manifest) {
  // Empty for a manifest without a channel, so the callers can append it unconditionally; the
  // leading space belongs to the text.
  return manifest.channel ? " in channel " + *manifest.channel : "";
}

std::string publishedLine(const quill::PublishSummary& summary) {
  const quill::Manifest& manifest = summary.manifest;
  // Brings its own "; " along, so a manifest without an expiry leaves no stray separator in the
  // line.
  const std::string expiry = manifest.expires ? "; expires " + quill::utcTimeText(*manifest.expires) : "";
  return "published " + manifest.app + " " + manifest.version + " (build " + std::to_string(manifest.build) + ")" +
         inChannel(manifest) + ": " + std::to_string(summary.files) + " files, " + std::to_string(summary.bytes) +
         " bytes; " + std::to_string(summary.newObjects) + " new objects, " + std::to_string(summary.newBytes) +
         " new bytes" + expiry + (summary.manifestChanged ? "" : "; the store already published exactly this");
}

// "builds 9, 10, 11", and for a channel's build "and builds 20, 21 of the default channel".
std::string patchedBuilds(const quill::ExtensionSummary& extension) {
  // The newest-first list is copied in reverse, so {11, 10, 9} reads "builds 9, 10, 11". Call it
  // with at least one build: an empty list would read "builds none".
  const auto builds = [](const std::vector<std::int64_t>& newestFirst) {
    return std::string(newestFirst.size() == 1 ? "build " : "builds ") +
           buildList({newestFirst.rbegin(), newestFirst.rend()});
  };
  const std::vector<std::int64_t>& own = extension.patchedAgainst;
  const std::vector<std::int64_t>& defaults = extension.patchedAgainstDefault;
  // With both lists empty the result is empty too, which extensionLine takes as the sign to leave
  // its patches clause out.
  if (defaults.empty()) return own.empty() ? "" : builds(own);
  // Own builds {11, 10} with defaults {21, 20} give "builds 10, 11 and builds 20, 21 of the
  // default channel"; without own builds the text starts at the default channel's.
  return (own.empty() ? "" : builds(own) + " and ") + builds(defaults) + " of the default channel";
}

std::string extensionLine(const quill::ExtensionSummary& extension) {
  const std::string against = patchedBuilds(extension);
  const std::string patches = against.empty() ? ""
                                              : ", " + counted(extension.patches, "patch") + " against " + against +
                                                    " (saving " + std::to_string(extension.patchesSave) + " bytes)";
  // Like the patches clause, this one starts with its own comma and is empty when there is nothing
  // to tell, so the two can be appended in any combination.
  const std::string changes = extension.changePacks == 0
                                  ? ""
                                  : ", " + counted(extension.changePacks, "pack") + " of changes carrying " +
                                        counted(extension.changedPieces, "piece");
  return "extension: " + std::to_string(extension.copies) + " compressed " +
         (extension.copies == 1 ? "copy" : "copies") + " (saving " + std::to_string(extension.copiesSave) +
         " bytes), " + counted(extension.packs, "pack") + " of " + counted(extension.packedFiles, "file") +
         " (saving " + std::to_string(extension.packsSave) + " bytes)" + patches + changes;
}

int runPublish(const quill::PublishRequest& request, const quill::ToolOutput& out) {
  quill::PublishSummary summary;
  {
    // Lives in an inner block so that it is destroyed, also when the publish throws, before any
    // summary line is written. It stays empty when no progress is to be shown, and the callback
    // then does nothing.
    std::optional<quill::ProgressLine> progress;
    if (out.showsProgress()) progress.emplace(stderr);
    summary = quill::publish(request, [&](const quill::PublishCounts& counts) {
      if (progress) progress->show(counts);
    });
  }
  out.summary(publishedLine(summary));
  // The extension is optional in the summary, so a publish that made none prints one line rather
  // than two.
  if (summary.extension) out.summary(extensionLine(*summary.extension));
  out.done(true, [&](quill::JsonWriter& json) { quill::writePublishFields(json, summary); });
  return 0;
}

int runPrune(const quill::PruneRequest& request, const quill::ToolOutput& out) {
  // A dry run goes through the same call, with the flag inside the request; from here on only the
  // wording and the listing differ.
  const quill::PruneSummary summary = quill::prune(request);
  if (request.dryRun) {
    // What would go, one a line, in the order a prune removes it.
    for (const std::int64_t build : summary.droppedBuilds) {
      out.summary("would remove builds/" + std::to_string(build) + ".json");
    }
    for (const quill::ChannelPrune& channel : summary.channels) {
      for (const std::int64_t build : channel.droppedBuilds) {
        out.summary("would remove " + quill::channelHistoryEntry(channel.channel, build));
      }
    }
    for (const quill::PrunedObject& object : summary.removed) {
      out.summary("would remove files/" + object.digest + " (" + std::to_string(object.size) + " bytes)");
    }
  }
  // Printed in both modes, after the listing of a dry run. The builds named here are those of
  // summary.droppedBuilds and summary.keptBuilds; the other channels get lines of their own below.
  out.summary(std::string(request.dryRun ? "would remove " : "removed ") + std::to_string(summary.objects) +
              " objects (" + quill::megabytesText(summary.bytes) + " MB) and the history of builds " +
              buildList(summary.droppedBuilds) + "; builds " + buildList(summary.keptBuilds) + " stay");
  for (const quill::ChannelPrune& channel : summary.channels) {
    out.summary("channel " + channel.channel + ": " + (request.dryRun ? "would remove" : "removed") +
                " the history of builds " + buildList(channel.droppedBuilds) + "; builds " +
                buildList(channel.keptBuilds) + " stay");
  }
  out.done(true, [&](quill::JsonWriter& json) { quill::writePruneFields(json, request, summary); });
  return 0;
}

int runKeygen(const std::filesystem::path& keyFile, const quill::ToolOutput& out) {
  // The returned text goes into the summary and into the launcher's build flag, so it must be the
  // public key, never the private one. The private key is mentioned only by the path of its file.
  const std::string key = quill::generateSigningKey(keyFile);
  out.summary("wrote the private key to " + keyFile.string() + " (keep it secret) and the public key to " +
              keyFile.string() + ".pub:\n" + key + "\nbuild launchers that trust it with -DQUILL_TRUSTED_KEYS=" + key);
  return 0;
}

int runResign(const quill::ResignRequest& request, const quill::ToolOutput& out) {
  // All manifests come back before the first line is printed, so a resign that throws prints no
  // "re-signed" line.
  const std::vector<quill::Manifest> manifests = quill::resign(request);
  for (const quill::Manifest& manifest : manifests) {
    out.summary("re-signed " + manifest.app + " " + manifest.version + " (build " + std::to_string(manifest.build) +
                ")" + inChannel(manifest) + ": expires " + quill::utcTimeText(manifest.expires.value_or(0)));
  }
  out.done(true, [&](quill::JsonWriter& json) { quill::writeResignFields(json, manifests); });
  return 0;
}

// Collects what runVerify reports. The lock and the progress line are local here, so both are gone
// by the time the problems and notes are printed.
quill::StoreCheck checkWithProgress(const quill::VerifyRequest& request, const quill::ToolOutput& out) {
  // Read before the lock is taken: a key file that cannot be read ends the command without
  // touching the store. Without a key file, checkStore gets an empty optional.
  const auto key = request.publicKey ? std::optional(quill::readPublicKey(*request.publicKey)) : std::nullopt;
  // The lock would make a folder that is missing.
  if (!std::filesystem::is_directory(request.store))
    throw quill::PublishError(request.store.string() + " is not a store folder");
  // Held until the check returns or throws. It is declared before the progress line and therefore
  // released after it.
  const quill::StoreLock lock(request.store);
  std::optional<quill::ProgressLine> progress;
  if (out.showsProgress()) progress.emplace(stderr);
  return quill::checkStore(
      request.store, key, std::chrono::system_clock::now(), [&](const quill::StoreCheckCounts& counts) {
        if (!progress) return;
        // The second argument turns true once every object is counted: at 3 of 10 it is false, at
        // 10 of 10 true. An empty store gives 0 of 0, which counts as finished as well.
        progress->show("checked " + std::to_string(counts.objectsDone) + " of " + std::to_string(counts.objects) +
                           " objects · " + quill::megabytesText(counts.bytesDone) + " of " +
                           quill::megabytesText(counts.bytes) + " MB",
                       counts.objectsDone >= counts.objects);
      });
}

// Problems found in the store are a result here, not an exception: they are listed one by one,
// counted in the last line and turned into the exit status.
int runVerify(const quill::VerifyRequest& request, const quill::ToolOutput& out) {
  const quill::StoreCheck check = checkWithProgress(request, out);
  for (const std::string& problem : check.problems) out.problem(problem);
  for (const std::string& note : check.notes) out.summary(note);
  out.summary("checked " + counted(check.objects, "object") + " and " + counted(check.manifests, "manifest") + ": " +
              (check.problems.empty() ? "no problem" : counted(std::ssize(check.problems), "problem")));
  // The report's outcome and the exit status hang on the same condition, so a script may go by
  // either. Notes affect neither.
  out.done(check.problems.empty(), [&](quill::JsonWriter& json) { quill::writeVerifyFields(json, check); });
  return check.problems.empty() ? 0 : 1;
}

int runUpload(const quill::UploadRequest& request, const quill::ToolOutput& out) {
  // Upload tells its progress as whole lines through this callback, so no ProgressLine is needed.
  // If it throws, done is not reached and main reports the failure.
  const quill::UploadSummary summary = quill::upload(request, [&](const std::string& line) { out.step(line); });
  out.done(true, [&](quill::JsonWriter& json) { quill::writeUploadFields(json, request, summary); });
  return 0;
}

// The command's own word in the report, and what its failure leaves undone.
struct Undone {
  // Both members point at string literals, so an Undone can be copied freely and stays valid until
  // the program ends.
  const char* command;
  const char* nothing;
};
// Asked before the command runs, so that main's handlers can finish any error message with what
// was left undone.
Undone undoneBy(quill::PublishCommand::Action action) {
  using Action = quill::PublishCommand::Action;
  switch (action) {
    case Action::prune:
      return {"prune", "pruning stopped"};
    case Action::keygen:
      return {"keygen", "no key was written"};
    case Action::resign:
      return {"resign", "nothing was re-signed"};
    case Action::verify:
      return {"verify", "the store was not verified"};
    case Action::upload:
      return {"upload", "manifest.json was not uploaded"};
    // Covers publish, and also help and version, which have no word of their own.
    default:
      return {"publish", "nothing was published"};
  }
}

// Returns the process's exit status; failures leave as exceptions for main to word.
int run(const quill::PublishCommand& command, const quill::ToolOutput& out) {
  using Action = quill::PublishCommand::Action;
  switch (command.action) {
    case Action::help:
      // Printed straight to standard output rather than through ToolOutput, so the output options
      // have no say in it.
      std::fputs(quill::publishUsage().c_str(), stdout);
      return 0;
    case Action::version:
      std::fputs(quill::publishVersionText().c_str(), stdout);
      return 0;
    case Action::prune:
      return runPrune(command.prune, out);
    case Action::keygen:
      return runKeygen(command.keyFile, out);
    case Action::resign:
      return runResign(command.resign, out);
    case Action::verify:
      return runVerify(command.verify, out);
    case Action::upload:
      return runUpload(command.upload, out);
    case Action::publish:
      return runPublish(command.request, out);
  }
  // Reached only if the action is none of the values above. The switch has no default, which lets
  // a compiler warn when a new action is not handled.
  return 1;
}

}  // namespace

// Exit status: 0 for success, 1 for a failure or a store with problems, 2 for a wrong command
// line, and 128 plus the signal's number for an interrupted wait.
int main(int argc, char** argv) {
  // Comes first, since even a usage error writes to these streams.
  quill::setUpStandardStreams();
  // Declared outside the try block because the output, the handlers and the run below all need it.
  quill::PublishCommand command;
  try {
    // Windows gives argv in the ANSI code page; its own list of the arguments is UTF-8.
    const std::vector<std::string> arguments = quill::windowsFileSystem ? quill::processArguments()
                                                                        : std::vector<std::string>(argv, argv + argc);
    // The first argument is the program's own name and is dropped. The list must hold at least
    // that one, or begin() + 1 would pass its end.
    command = quill::parsePublishCommand(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  } catch (const quill::UsageError& error) {
    // Written directly to stderr: ToolOutput needs the parsed command's output options, and
    // parsing is what failed.
    std::fprintf(stderr, "quillmoor-publish: %s\nTry 'quillmoor-publish --help'.\n", error.what());
    return 2;
  }
  const Undone undone = undoneBy(command.action);
  const quill::ToolOutput out(command.output, undone.command);
  try {
    return run(command, out);
  } catch (const quill::StoreProblems& error) {
    // Each problem gets its own line before the closing message, and the JSON report carries the
    // same list. Control then falls through to the final return of 1.
    for (const std::string& problem : error.problems()) out.problem(problem);
    out.failed(std::string(error.what()) + "; " + undone.nothing,
               [&](quill::JsonWriter& json) { quill::writeProblemFields(json, error.problems()); });
  } catch (const quill::StoreWaitInterrupted& interrupted) {
    // As a run cut short by Ctrl-C or SIGTERM ends: nothing was done yet.
    out.failed(std::string(interrupted.what()) + "; " + undone.nothing);
    // The shell's convention for a process ended by a signal: SIGINT, number 2, gives 130 and
    // SIGTERM, number 15, gives 143.
    return 128 + interrupted.signal();
  } catch (const std::exception& error) {
    // The general handler stands last, since handlers are tried in order and it would otherwise
    // catch the more specific errors derived from std::exception.
    out.failed(std::string(error.what()) + "; " + undone.nothing);
  }
  return 1;
}
