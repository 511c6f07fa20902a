/*
 * Checks that sameDestination compares where two streams write, not the streams or descriptors
 * themselves. It opens real files and pipes, reaches some of them a second time through a copied
 * descriptor or a second opening, and compares the pairs.
 */
#include "platform/terminal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "support/temp_dir.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace quill {
namespace {

// A stream on a copy of a descriptor: one pipe or file behind two of them, as after "2>&1".
std::FILE* onCopyOf(std::FILE* stream) {
#ifdef _WIN32
  return ::_fdopen(::_dup(::_fileno(stream)), "w");
#else
  // The new stream owns the duplicate, so closing it leaves the original open.
  return ::fdopen(::dup(::fileno(stream)), "w");
#endif
}

// Owns both ends and closes them itself; only a copy made of an end is closed by the test.
struct Pipe {
  Pipe() {
    int ends[2];
#ifdef _WIN32
    if (::_pipe(ends, 4096, _O_BINARY) != 0) throw std::runtime_error("pipe");
    read = ::_fdopen(ends[0], "r");
    write = ::_fdopen(ends[1], "w");
#else
    if (::pipe(ends) != 0) throw std::runtime_error("pipe");
    read = ::fdopen(ends[0], "r");
    write = ::fdopen(ends[1], "w");
#endif
  }
  ~Pipe() {
    std::fclose(read);
    std::fclose(write);
  }
  std::FILE* read;
  std::FILE* write;
};

// Appending lets out.txt be opened twice without the second opening emptying it. Paths are wide
// strings on Windows, hence _wfopen.
std::FILE* openForWriting(const std::filesystem::path& path) {
#ifdef _WIN32
  return ::_wfopen(path.c_str(), L"a");
#else
  return std::fopen(path.c_str(), "a");
#endif
}

TEST(Terminal, TwoStreamsShareADestinationWhenTheyWriteToOnePlace) {
  testing::TempDir folder;
  std::FILE* file = openForWriting(folder / "out.txt");
  std::FILE* sameFile = openForWriting(folder / "out.txt");
  std::FILE* otherFile = openForWriting(folder / "other.txt");
  std::FILE* copy = onCopyOf(file);
  ASSERT_TRUE(file && sameFile && otherFile && copy);
  const Pipe pipe;
  const Pipe otherPipe;
  std::FILE* pipeCopy = onCopyOf(pipe.write);
  ASSERT_NE(pipeCopy, nullptr);

  EXPECT_TRUE(sameDestination(file, file));
  EXPECT_TRUE(sameDestination(file, copy));
  // Opened separately, so only the file itself is shared.
  EXPECT_TRUE(sameDestination(file, sameFile));
  EXPECT_FALSE(sameDestination(file, otherFile));
  EXPECT_TRUE(sameDestination(pipe.write, pipeCopy));
  EXPECT_FALSE(sameDestination(pipe.write, otherPipe.write));
  EXPECT_FALSE(sameDestination(pipe.write, file));
  // Closed before the folder's destructor runs, since Windows commonly refuses to delete open
  // files.
  for (std::FILE* stream : {file, sameFile, otherFile, copy, pipeCopy}) std::fclose(stream);
}

}  // namespace
}  // namespace quill
