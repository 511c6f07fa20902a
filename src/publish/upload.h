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
  std::int64_t build = 0;             // the current build's
  std::int64_t objects = 0;           // its objects, found on the remote with their sizes
  std::vector<std::string> uploaded;  // the remote paths sent after the objects, in order
};

// Unless told not to, first checks the store (checkStore, without a key): with a problem,
// nothing is sent and StoreProblems (publish/store_check.h) is thrown. Then copies the store to an rclone remote in the
// order that keeps every published manifest whole: the objects first (long-lived and immutable to caches; the plain
// ones, then those of the current build's store extension), then a listing of the remote that must show every object of
// the current build, its extension's too, with its size, then the build's history entry, and manifest.json last
// (revalidated by caches each time). Each step is announced through `say`. Throws PublishError, with the manifest not
// uploaded, when a step fails.
UploadSummary upload(const UploadRequest& request, const std::function<void(const std::string&)>& say);

// Where a child of the remote lies: "name:" + "files" is "name:files", "name:bucket" +
// "files" is "name:bucket/files".
std::string remoteChild(const std::string& remote, std::string_view child);

}  // namespace quill
