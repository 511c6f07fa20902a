#include "platform/interrupt_watcher.h"

#include "platform/interrupt_steps.h"

namespace quill {

namespace interrupts {

// A signal handler may only touch lock-free atomics and async-signal-safe calls.
std::atomic<int> wakeFd{-1};
std::atomic<bool> interruptedOnce{false};

}  // namespace interrupts

InterruptWatcher::InterruptWatcher(std::function<void(int signal)> onInterrupt) {
  const auto [readEnd, writeEnd] = interrupts::makeWakePipe();
  readEnd_.reset(readEnd);
  writeEnd_.reset(writeEnd);
  interrupts::interruptedOnce = false;
  interrupts::wakeFd = writeEnd_.get();

  // The thread waits on the pipe: a signal's number wakes it, and so does 0 from the destructor.
  thread_ = std::thread([fd = readEnd_.get(), onInterrupt = std::move(onInterrupt)] {
    for (int byte = interrupts::readWake(fd); byte > 0; byte = interrupts::readWake(fd)) onInterrupt(byte);
  });
  interrupts::watch();
}

InterruptWatcher::~InterruptWatcher() {
  interrupts::unwatch();
  interrupts::writeWake(writeEnd_.get(), 0);
  thread_.join();
  interrupts::wakeFd = -1;
}

}  // namespace quill
