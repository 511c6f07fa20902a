// Loaded with LD_PRELOAD into the launcher by a test: writes every fsync and rename the
// launcher makes (syncfs too), in order, to the file named by QUILL_SYNC_TRACE, one line
// each: "fsync <path>", "syncfs <path>" or "rename <from> -> <to>". With
// QUILL_CRASH_AFTER=N the process ends at once (status 137, as if killed) right after
// the Nth of them.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Guards the counter and the writing of a line together, so that threads cannot swap the order of
// lines and counts.
static pthread_mutex_t traceLock = PTHREAD_MUTEX_INITIALIZER;

// Finds the path through the kernel's link for the descriptor. `readlink` adds no terminator, so
// one byte is kept back for it; on failure the result is an empty string.
static void pathOfFd(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, out, size - 1);
  out[length < 0 ? 0 : length] = '\0';
}

// An absolute name, or one relative to the working directory, is copied as it stands. Otherwise
// the folder's path goes in front: a folder open on /a/b and the name c give /a/b/c.
static void pathAt(int folder, const char* name, char* out, size_t size) {
  if (name[0] == '/' || folder == AT_FDCWD) {
    snprintf(out, size, "%s", name);
    return;
  }
  char base[PATH_MAX];
  pathOfFd(folder, base, sizeof base);
  snprintf(out, size, "%s/%s", base, name);
}

static long operations = 0;

// Appends the line before the crash check, so the trace includes the operation after which the
// process ends. It writes straight to the descriptor, leaving nothing in a buffer that `_exit`
// would drop.
static void trace(const char* line) {
  const char* file = getenv("QUILL_SYNC_TRACE");
  const char* crashAfter = getenv("QUILL_CRASH_AFTER");
  pthread_mutex_lock(&traceLock);
  if (file != NULL) {
    const int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      const ssize_t ignored = write(fd, line, strlen(line));
      (void)ignored;
      close(fd);
    }
  }
  // Operations are counted only while the variable is set. The first counts as 1, so a value of 0
  // or one that is not a number never matches. The lock is still held at `_exit`, so no other
  // thread can add a line after the last one.
  if (crashAfter != NULL && ++operations == atol(crashAfter)) _exit(137);
  pthread_mutex_unlock(&traceLock);
}

// Takes the place of the C library's function, which `RTLD_NEXT` finds as the next definition
// after this one; calling `fsync` by name here would recurse. The line is written after the real
// call returns, whether or not it succeeded.
int fsync(int fd) {
  static int (*real)(int) = NULL;
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  char path[PATH_MAX], line[PATH_MAX + 16];
  pathOfFd(fd, path, sizeof path);
  const int result = real(fd);
  snprintf(line, sizeof line, "fsync %s\n", path);
  trace(line);
  return result;
}

// Works as `fsync` does above; the path is that of the descriptor passed in, though the call
// covers its whole file system.
int syncfs(int fd) {
  static int (*real)(int) = NULL;
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "syncfs");
  char path[PATH_MAX], line[PATH_MAX + 16];
  pathOfFd(fd, path, sizeof path);
  const int result = real(fd);
  snprintf(line, sizeof line, "syncfs %s\n", path);
  trace(line);
  return result;
}

static void traceRename(int fromFolder, const char* from, int toFolder, const char* to) {
  char a[PATH_MAX], b[PATH_MAX], line[2 * PATH_MAX + 16];
  pathAt(fromFolder, from, a, sizeof a);
  pathAt(toFolder, to, b, sizeof b);
  snprintf(line, sizeof line, "rename %s -> %s\n", a, b);
  trace(line);
}

// Only a rename that succeeded is traced, so a failed one does not count towards
// `QUILL_CRASH_AFTER` either.
int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*) = NULL;
  if (real == NULL) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  const int result = real(from, to);
  if (result == 0) traceRename(AT_FDCWD, from, AT_FDCWD, to);
  return result;
}

// Both paths are worked out before the call, because the rename may itself move a folder that one
// of the descriptors refers to.
int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  static int (*real)(int, const char*, int, const char*) = NULL;
  if (real == NULL) real = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
  char a[PATH_MAX], b[PATH_MAX];
  pathAt(fromFolder, from, a, sizeof a);
  pathAt(toFolder, to, b, sizeof b);
  const int result = real(fromFolder, from, toFolder, to);
  if (result == 0) {
    char line[2 * PATH_MAX + 16];
    snprintf(line, sizeof line, "rename %s -> %s\n", a, b);
    trace(line);
  }
  return result;
}
