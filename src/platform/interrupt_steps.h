#pragma once

#include <atomic>
#include <utility>

namespace quill::interrupts {

// What each form of the interrupt watcher does its own way; interrupt_watcher.cpp does
// the rest (the pipe's ends, the watcher's thread, the order of the steps). For the two
// forms only.

// The pipe's write end while a watcher lives (else -1), and whether an interrupt has
// come since it started: what the handler, in a signal's context or on a thread the
// system starts, reads and sets. Lock-free.
extern std::atomic<int> wakeFd;
extern std::atomic<bool> interruptedOnce;

// A pipe's read and write ends, kept from the programs this process starts. Throws
// std::system_error ("cannot watch for Ctrl-C").
std::pair<int, int> makeWakePipe();
// The next byte from the pipe, or -1 once it has ended or failed.
int readWake(int fd);
// One byte into the pipe; a failure is ignored.
void writeWake(int fd, unsigned char byte) noexcept;

// Hands the interrupts to the handler, and back to what had them before. Once unwatch
// returns, no handler writes to the pipe any more.
void watch();
void unwatch();

}  // namespace quill::interrupts
