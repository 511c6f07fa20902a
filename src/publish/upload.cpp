#include "publish/upload.h"

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formats/records.h"
#include "formats/store_channels.h"
#include "formats/store_extension.h"
#include "formats/store_layout.h"
#include "platform/file_io.h"
#include "platform/path_files.h"
#include "platform/run_program.h"
#include "platform/temporary_file.h"
#include "platform/unique_fd.h"
#include "publish/channel_folders.h"
#include "publish/publish_error.h"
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
  StoreCheck check = checkStore(store, std::nullopt, std::chrono::system_clock::now());
  if (!check.problems.empty()) throw StoreProblems(std::move(check.problems));
}

// Every object of the manifest, its extension's too, lies at `objects` with its size,
// before the manifest goes.
std::int64_t checkRemoteObjects(const std::unordered_map<std::string, std::int64_t>& there,
                                const StoredManifest& manifest, std::string_view channel,
                                const std::function<void(const std::string&)>& say) {
  const auto needed = everyObjectOf(manifest);
  for (const auto& [digest, size] : needed) {
    const auto found = there.find(digest);
    if (found == there.end() || found->second != size) {
      throw PublishError("the remote lacks object " + digest + " after the upload");
    }
  }
  say("checked the " + std::to_string(needed.size()) + " objects of build " + std::to_string(manifest.manifest.build) +
      (channel == defaultChannel ? "" : " in " + channelShown(channel)) + " on the remote");
  return std::ssize(needed);
}

// The objects of the manifests' extensions that are none of their plain objects: they go
// up after every other object. Nothing for manifests without an extension, or with one a
// launcher ignores (its objects are sent with the rest).
std::vector<std::string> extensionObjectsOf(const std::vector<StoredManifest>& manifests) {
  std::unordered_map<std::string, std::int64_t> plain;
  for (const StoredManifest& manifest : manifests) plain.merge(objectsOf(manifest.manifest));
  std::vector<std::string> names;
  for (const StoredManifest& manifest : manifests) {
    if (!manifest.extension.extension) continue;
    for (const auto& [digest, size] : objectsOf(*manifest.extension.extension)) {
      if (!plain.contains(digest)) names.push_back(digest);
    }
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Object names, one a line, in a temporary file for rclone's lists; removed with it.
class NameList {
 public:
  explicit NameList(const std::vector<std::string>& names)
      : folder_(fs::temp_directory_path()), file_(openFolder(folder_).get(), "quillmoor-upload-", ".txt") {
    std::string text;
    for (const std::string& name : names) text += name + "\n";
    file_.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  std::string path() const { return (folder_ / file_.name()).string(); }

 private:
  fs::path folder_;
  TemporaryFile file_;
};

// The plain objects first, then the extension's: a launcher that knows only the plain
// store finds its objects soonest, and every object is up before any manifest names it.
// Objects never change under their names, so a size that matches is the object.
// Temporary names (with a dot) of a publish cut short stay behind.
void sendObjects(const fs::path& store, const std::string& objects, const std::vector<std::string>& extension,
                 const std::function<void(const std::vector<std::string>&, const std::string&)>& run,
                 const std::function<void(const std::string&)>& say) {
  const std::optional<NameList> list = extension.empty() ? std::nullopt
                                                         : std::optional<NameList>(std::in_place, extension);
  const std::vector<std::string> headers{"--header-upload", std::string(objectCaching), "--header-upload",
                                         "Content-Type: application/octet-stream"};
  const auto copy = [&](std::vector<std::string> filters, const std::string& what) {
    filters.insert(filters.begin(), {"copy", "--size-only"});
    filters.insert(filters.end(), headers.begin(), headers.end());
    filters.insert(filters.end(), {"--", (store / storeObjects).string(), objects});
    run(filters, what);
  };
  say("uploading objects to " + objects + "…");
  if (!list) return copy({"--exclude", "*.*"}, "the objects");
  copy({"--exclude", "*.*", "--exclude-from", list->path()}, "the objects");
  say("uploading the store extension's objects to " + objects + "…");
  copy({"--files-from-raw", list->path()}, "the store extension's objects");
}

constexpr std::string_view signatureType = "text/plain; charset=utf-8";

// What changes under its name (manifests, history entries, the index, signatures), sent
// with the headers that have caches revalidate it every time.
struct ManifestCopies {
  const UploadRequest& request;
  const std::function<void(const std::vector<std::string>&, const std::string&)>& run;
  const std::function<void(const std::string&)>& say;
  std::vector<std::string>& uploaded;  // each remote path, as it is sent

  void copy(const std::string& name, std::string_view type = "application/json") const {
    const std::string to = remoteChild(request.remote, name);
    const std::vector<std::string> arguments{"copyto",
                                             "--ignore-times",
                                             "--header-upload",
                                             "Cache-Control: no-cache",
                                             "--header-upload",
                                             "Content-Type: " + std::string(type),
                                             "--",
                                             (request.store / name).string(),
                                             to};
    run(arguments, to);
    uploaded.push_back(to);
    say("uploaded " + to);
  }
  // The signature before the file it signs; one published unsigned leaves no signature of
  // an older text on the remote.
  void copySigned(const std::string& name) const {
    if (fs::is_regular_file(request.store / signatureOf(name))) {
      copy(signatureOf(name), signatureType);
    } else {
      const fs::path place = fs::path(name).parent_path();
      const std::string folder = place.empty() ? request.remote : remoteChild(request.remote, place.string());
      run({"delete", "--max-depth", "1", "--include", "/" + signatureOf(fs::path(name).filename().string()), "--",
           folder},
          "the removal of an old signature");
    }
    copy(name);
  }
};

}  // namespace

// A remote that ends in a colon gets no slash, which could turn a relative path into one from the
// root: "remote:" gives "remote:files", and "remote:games" gives "remote:games/files".
std::string remoteChild(const std::string& remote, std::string_view child) {
  if (remote.ends_with(':') || remote.ends_with('/')) return remote + std::string(child);
  return remote + "/" + std::string(child);
}

UploadSummary upload(const UploadRequest& request, const std::function<void(const std::string&)>& say) {
  if (request.remote.empty() || request.remote.starts_with('-')) {
    throw PublishError("not an rclone remote: \"" + request.remote + "\"");
  }
  const fs::path rclone = findRclone();
  if (!fs::is_regular_file(request.store / storeManifest)) {
    throw PublishError("nothing published in " + request.store.string() + " (no manifest.json)");
  }
  const StoreLock lock(request.store);
  if (request.verify) verifyBeforeUpload(request.store, say);
  // The default channel's manifest comes last, after every other channel's.
  std::vector<std::string> channels = channelIndexOf(request.store).channels;
  channels.emplace_back(defaultChannel);
  std::vector<StoredManifest> manifests;
  for (const std::string& channel : channels) manifests.push_back(readCurrentManifest(request.store, channel));
  const auto run = [&](const std::vector<std::string>& arguments, const std::string& what) {
    if (runAndWait(rclone, arguments) != 0) throw PublishError("rclone could not upload " + what);
  };

  const std::string objects = remoteChild(request.remote, storeObjects);
  sendObjects(request.store, objects, extensionObjectsOf(manifests), run, say);
  const auto there = listObjects(rclone, objects);
  // The default channel is the build the summary names; the objects are every channel's.
  UploadSummary summary{manifests.back().manifest.build, 0, {}};
  for (std::size_t i = 0; i < channels.size(); ++i) {
    summary.objects += checkRemoteObjects(there, manifests[i], channels[i], say);
  }
  const ManifestCopies copies{request, run, say, summary.uploaded};
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const std::string history = channelHistoryEntry(channels[i], manifests[i].manifest.build);
    if (fs::is_regular_file(request.store / history)) copies.copy(history);
    if (fs::is_regular_file(request.store / signatureOf(history))) copies.copy(signatureOf(history), signatureType);
    // The index goes once every channel it lists is there, before the default channel.
    if (channels[i] == defaultChannel && fs::is_regular_file(request.store / storeChannelIndex)) {
      copies.copySigned(std::string(storeChannelIndex));
    }
    copies.copySigned(channelManifest(channels[i]));
  }
  return summary;
}

}  // namespace quill
