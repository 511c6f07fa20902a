#include "publish/store_lock.h"

#include <string>
#include <system_error>

#include "platform/path_files.h"
#include "platform/unique_fd.h"

namespace quill {
namespace {

UniqueFd openStore(const std::filesystem::path& store) {
  std::filesystem::create_directories(store);
  return openFolder(store);
}

}  // namespace

StoreLock::StoreLock(const std::filesystem::path& store)
    : lock_(openStore(store).get(), ".lock", (store / ".lock").string()) {}

}  // namespace quill
