#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

struct UploadRequest {
  std::filesystem::path store;
  std::string remote;  // an rclone remote: "name:bucket/path", a connection string, a folder
  bool verify = true;  // the store is checked whole (checkStore) before anything is sent
};

// What an upload sent.
struct UploadSummary {
  std::int64_t build = 0;             // the default channel's current build
  std::int64_t objects = 0;           // every channel's current objects, found on the remote with their sizes
  std::vector<std::string> uploaded;  // the remote paths sent after the objects, in order
};

// Unless told not to, first checks the store (checkStore, without a key): with a problem,
// nothing is sent and StoreProblems (publish/store_check.h) is thrown. Then copies the
// store to an rclone remote in the order that keeps every published manifest whole: the
// objects first (long-lived and immutable to caches; the plain ones, then those of the
// current builds' store extensions), then a listing of the remote that must show every
// object of each channel's current build, its extension's too, with its size; then for
// each channel besides the default one its build's history entry and signature, the
// manifest's signature and the manifest; then the default channel's history entry and
// its signature, the channel index with its signature, and manifest.json last (all of
// them revalidated by caches each time). Each step is announced through `say`. Throws
// PublishError, with the manifest not uploaded, when a step fails.
UploadSummary upload(const UploadRequest& request, const std::function<void(const std::string&)>& say);

// Where a child of the remote lies: "name:" + "files" is "name:files", "name:bucket" +
// "files" is "name:bucket/files".
std::string remoteChild(const std::string& remote, std::string_view child);

}  // namespace quill
