/*
 * Takes the store's lock in lockStore, whose result StoreLock keeps as its member. When the lock
 * is held elsewhere, the `waiting` callback starts a signal watcher; a signal then requests a
 * stop, the wait ends in Cancelled, and that becomes StoreWaitInterrupted with the signal's
 * number.
 */
#include "publish/store_lock.h"

#include <atomic>
#include <cstdio>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>

#include "platform/cancelled.h"
#include "platform/interrupt_watcher.h"
#include "platform/path_files.h"
#include "platform/unique_fd.h"

namespace quill {
namespace {

InstallLock lockStore(const std::filesystem::path& store) {
  // The lock file lies inside the store, so the folder must exist before it can be opened.
  std::filesystem::create_directories(store);
  const UniqueFd folder = openFolder(store);
  std::stop_source stopWaiting;
  std::atomic<int> interruptedBy = 0;
  // Signals are ours only while we wait: nothing has been done yet that a stop must undo.
  std::optional<InterruptWatcher> watcher;
  const LockWait wait{.stop = stopWaiting.get_token(), .waiting = [&](std::optional<std::int64_t> holder) {
                        watcher.emplace([&](int signal) {
                          // Stored before the stop is requested, since the woken thread reads it
                          // for the exception and would otherwise find 0.
                          interruptedBy = signal;
                          stopWaiting.request_stop();
                        });
                        const std::string process = holder ? " (process " + std::to_string(*holder) + ")" : "";
                        std::fprintf(stderr, "quillmoor-publish: waiting for another run on this store%s\n",
                                     process.c_str());
                        std::fflush(stderr);
                      }};
  try {
    return InstallLock(folder.get(), ".lock", (store / ".lock").string(), wait);
  } catch (const Cancelled&) {
    throw StoreWaitInterrupted(interruptedBy);
  }
}

}  // namespace

StoreLock::StoreLock(const std::filesystem::path& store) : lock_(lockStore(store)) {}

}  // namespace quill
