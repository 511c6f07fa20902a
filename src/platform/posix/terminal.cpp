/*
 * Asks about C streams through their descriptors: whether one is a terminal, and whether two lead
 * to the same file.
 */
#include "platform/terminal.h"

#include <sys/stat.h>
#include <unistd.h>

namespace quill {

bool isTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

// Device and inode together identify a file, since inode numbers repeat across file systems; a
// failed fstat counts as different.
bool sameDestination(std::FILE* a, std::FILE* b) {
  struct stat first {};
  struct stat second {};
  return ::fstat(::fileno(a), &first) == 0 && ::fstat(::fileno(b), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace quill
