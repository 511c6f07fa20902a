#include "publish/store_lock.h"

#include <fcntl.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/unique_fd.h"

namespace quill {
namespace {

UniqueFd openStore(const std::filesystem::path& store) {
  std::filesystem::create_directories(store);
  UniqueFd folder(::open(store.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) throw std::system_error(errno, std::generic_category(), "cannot open " + store.string());
  return folder;
}

}  // namespace

StoreLock::StoreLock(const std::filesystem::path& store)
    : lock_(openStore(store).get(), ".lock", (store / ".lock").string()) {}

}  // namespace quill
