/*
 * Copies a published store to an rclone remote in an order that keeps clients working throughout.
 * Under the store's lock it can first check the store, then sends the objects, lists the remote to
 * see that those of the current manifest arrived, and only then sends the history entry, the
 * signature and finally manifest.json. Each step throws PublishError on failure, which ends the
 * upload before the later steps.
 */
#include "publish/upload.h"

#include <unistd.h>

#include <simdjson.h>

#include <cstdlib>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/file_io.h"
#include "platform/run_program.h"
#include "publish/publisher.h"
#include "publish/store_check.h"
#include "publish/store_history.h"
#include "publish/store_lock.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// Caches may keep an object for a year (31536000 seconds) without asking again, which holds only
// because an object is named by its digest and so never changes under its name.
constexpr std::string_view objectCaching = "Cache-Control: public, max-age=31536000, immutable";

// Walks PATH from left to right and takes the first executable match. Empty parts are skipped, so
// the current folder is not searched for them: "/a::/b" tries "/a/rclone", then "/b/rclone".
fs::path findRclone() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (folder.empty()) continue;
    const fs::path candidate = fs::path(folder) / "rclone";
    if (isExecutableFile(candidate)) return candidate;
  }
  throw PublishError("rclone is not installed (on Debian: apt install rclone)");
}

// The remote's objects by name with their sizes, from `rclone lsjson`.
std::unordered_map<std::string, std::int64_t> listObjects(const fs::path& rclone, const std::string& folder) {
  // The "--" ends the options, so the folder cannot be read as one.
  const auto listing = outputOf(rclone, {"lsjson", "--files-only", "--no-modtime", "--no-mimetype", "--", folder},
                                {std::chrono::hours(1), std::size_t{1} << 30, true});
  if (!listing) throw PublishError("rclone could not list " + folder);
  std::unordered_map<std::string, std::int64_t> objects;
  try {
    simdjson::dom::parser parser;
    for (const simdjson::dom::element entry : parser.parse(*listing).get_array()) {
      // value() throws when a field is missing or has another type, so an odd listing ends in the
      // PublishError below. The name is copied because the parser owns the text it points to.
      objects.emplace(std::string(entry["Path"].get_string().value()), entry["Size"].get_int64().value());
    }
  } catch (const simdjson::simdjson_error& error) {
    throw PublishError("cannot read the listing of " + folder + " from rclone: " + error.what());
  }
  return objects;
}

// The whole store checked before anything leaves it.
void verifyBeforeUpload(const fs::path& store, const std::function<void(const std::string&)>& say) {
  say("verifying " + store.string() + "…");
  // No key is passed, so the signature itself is not verified here. All problems are said before
  // the throw, so one run shows the full list.
  const StoreCheck check = checkStore(store, std::nullopt, std::chrono::system_clock::now());
  for (const std::string& problem : check.problems) say(problem);
  if (!check.problems.empty()) {
    throw PublishError("the store has " + std::to_string(check.problems.size()) +
                       (check.problems.size() == 1 ? " problem" : " problems"));
  }
}

// Every object of `manifest` lies at `objects` with its size, before the manifest goes.
void checkRemoteObjects(const fs::path& rclone, const std::string& objects, const Manifest& manifest,
                        const std::function<void(const std::string&)>& say) {
  const auto there = listObjects(rclone, objects);
  const auto needed = objectsOf(manifest);
  for (const auto& [digest, size] : needed) {
    // Extra objects on the remote, such as those of older builds, are ignored.
    const auto found = there.find(digest);
    if (found == there.end() || found->second != size) {
      throw PublishError("the remote lacks object " + digest + " after the upload");
    }
  }
  say("checked the " + std::to_string(needed.size()) + " objects of build " + std::to_string(manifest.build) +
      " on the remote");
}

}  // namespace

// A remote that ends in a colon gets no slash, which could turn a relative path into one from the
// root: "remote:" gives "remote:files", and "remote:games" gives "remote:games/files".
std::string remoteChild(const std::string& remote, std::string_view child) {
  if (remote.ends_with(':') || remote.ends_with('/')) return remote + std::string(child);
  return remote + "/" + std::string(child);
}

void upload(const UploadRequest& request, const std::function<void(const std::string&)>& say) {
  // A leading dash would look like an option to rclone.
  if (request.remote.empty() || request.remote.starts_with('-')) {
    throw PublishError("not an rclone remote: \"" + request.remote + "\"");
  }
  const fs::path rclone = findRclone();
  // Comes before the lock, because taking the lock creates a missing store folder; a mistyped path
  // is refused and not created.
  if (!fs::is_regular_file(request.store / storeManifest)) {
    throw PublishError("nothing published in " + request.store.string() + " (no manifest.json)");
  }
  // Held until the function returns, so the files that were checked are the ones sent, and no
  // publish can replace the manifest between the steps.
  const StoreLock lock(request.store);
  if (request.verify) verifyBeforeUpload(request.store, say);
  const Manifest manifest = readCurrentManifest(request.store);
  const fs::path history = historyPath(request.store, manifest.build);
  const auto run = [&](const std::vector<std::string>& arguments, const std::string& what) {
    if (runAndWait(rclone, arguments) != 0) throw PublishError("rclone could not upload " + what);
  };

  const std::string objects = remoteChild(request.remote, storeObjects);
  say("uploading objects to " + objects + "…");
  // Objects never change under their names, so a size that matches is the object.
  // Temporary names (with a dot) of a publish cut short stay behind.
  run({"copy", "--size-only", "--exclude", "*.*", "--header-upload", std::string(objectCaching), "--header-upload",
       "Content-Type: application/octet-stream", "--",
       (request.store / storeObjects).string(), objects},
      "the objects");

  checkRemoteObjects(rclone, objects, manifest, say);

  // What changes under its name is revalidated by caches every time.
  const auto copyTo = [&](const fs::path& from, const std::string& to, std::string_view type = "application/json") {
    // A re-signed manifest can have the same size as the one it replaces, so the copy is made
    // without comparing size or time.
    const std::vector<std::string> arguments{"copyto", "--ignore-times", "--header-upload", "Cache-Control: no-cache",
                                             "--header-upload", "Content-Type: " + std::string(type), "--",
                                             from.string(), to};
    run(arguments, to);
    say("uploaded " + to);
  };
  if (fs::is_regular_file(history)) {
    copyTo(history, remoteChild(request.remote, std::string(storeBuilds) + "/" + history.filename().string()));
  }
  // The signature before the manifest it signs; a store published unsigned leaves no
  // signature of an older manifest on the remote.
  const fs::path signature = request.store / storeSignature;
  if (fs::is_regular_file(signature)) {
    copyTo(signature, remoteChild(request.remote, storeSignature), "text/plain; charset=utf-8");
  } else {
    // The leading slash and the depth of 1 limit the removal to the signature at the top of the
    // remote.
    run({"delete", "--max-depth", "1", "--include", "/" + std::string(storeSignature), "--", request.remote},
        "the removal of an old signature");
  }
  // Goes last: a failure in an earlier step leaves the remote's previous manifest.json in place.
  copyTo(request.store / storeManifest, remoteChild(request.remote, storeManifest));
}

}  // namespace quill
