/*
 * Keeps one process-wide list of pauses under a mutex; readers get a copy, which later changes
 * leave alone.
 */
#include "platform/busy_files.h"

#include <mutex>
#include <utility>

namespace quill {
namespace {

std::mutex& retriesMutex() {
  // Built on first use, so static initialisers may call in.
  static std::mutex mutex;
  return mutex;
}

BusyFileRetries& retries() {
  static BusyFileRetries kept;
  return kept;
}

}  // namespace

BusyFileRetries busyFileRetries() {
  std::lock_guard lock(retriesMutex());
  return retries();
}

void setBusyFileRetries(BusyFileRetries changed) {
  std::lock_guard lock(retriesMutex());
  retries() = std::move(changed);
}

}  // namespace quill
