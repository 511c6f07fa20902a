// The Windows form of the file services that take an open file or a path: what a
// status tells, positioned reads and writes, atomic writes, mappings, the disk's room,
// the install lock, the log, private memory and the table of descriptors.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/cancelled.h"
#include "platform/disk_space.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/file_system_facts.h"
#include "platform/folder_trees.h"
#include "platform/install_lock.h"
#include "platform/log_file.h"
#include "platform/mapped_file.h"
#include "platform/open_file_limit.h"
#include "platform/path_files.h"
#include "platform/private_memory.h"
#include "platform/root_folder.h"
#include "platform/temporary_file.h"
#include "windows/scratch_folder.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readWhole;
using testing::writeWhole;

// Exercises the Windows side of the platform's file functions on real files, in a ScratchFolder
// made afresh for each test. Mostly a test sets the stage with the plain helpers of
// scratch_folder.h, calls the function, and reads the result back by another way than the one it
// wrote by. bytesOf lends text to functions that take bytes without copying it, so the text must
// outlive the call. openToWrite supplies descriptors of new files, which inner blocks close before
// the content is read back.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// createNewFile refuses a name that exists, so each call needs a fresh one; the refusal becomes an
// exception here and ends the test.
UniqueFd openToWrite(const fs::path& path) {
  std::error_code error;
  UniqueFd file = createNewFile(path, 0644, error);
  if (!file) throw std::system_error(error, "cannot create " + path.string());
  return file;
}

class FilesOnWindows : public ::testing::Test {
 protected:
  testing::ScratchFolder scratch;
};

TEST_F(FilesOnWindows, AStatusShowsWhatWindowsKeeps) {
  EXPECT_FALSE(executableBits);
  writeWhole(scratch / "plain.txt", "12345");
  writeWhole(scratch / "read-only.txt", "1");
  ::SetFileAttributesW(testing::longForm(scratch / "read-only.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  fs::create_directory(scratch / "folder");
  const UniqueFd folder = openFolder(scratch.path());
  const auto plain = statusAt(folder.get(), "plain.txt");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->regular());
  EXPECT_EQ(plain->size, 5);
  // Windows keeps no such modes, so they are derived: 0644 for a writable file, 0444 for a
  // read-only one, 0755 for a folder.
  EXPECT_EQ(plain->permissions, 0644U);
  // The number of hard links to the file.
  EXPECT_EQ(plain->names, 1);
  EXPECT_EQ(statusAt(folder.get(), "read-only.txt")->permissions, 0444U);
  EXPECT_EQ(statusAt(folder.get(), "folder")->kind, FileKind::folder);
  EXPECT_EQ(statusAt(folder.get(), "folder")->permissions, 0755U);
  EXPECT_FALSE(statusAt(folder.get(), "missing").has_value());
  // The same answer by path, without an open folder.
  EXPECT_EQ(entryStatus(scratch / "folder")->kind, FileKind::folder);
}

TEST_F(FilesOnWindows, TheModifiedTimeIsTheFileSystemsToTheTenthOfAMicrosecond) {
  writeWhole(scratch / "dated", "x");
  // 2020-01-02T03:04:05.1234567Z, and a moment before 1970 whose fraction still counts up.
  const struct {
    // Windows counts ticks of 100 ns from 1601, and 1970 lies at 116444736000000000. The first
    // time is 15779342451234567 ticks later: 1577934245 seconds and 1234567 ticks, or 123456700
    // ns.
    std::int64_t ticks;
    std::int64_t seconds;
    std::int64_t nanoseconds;
  } times[] = {{132224078451234567, 1577934245, 123456700}, {116444735995000000, -1, 500000000}};
  // The second time is 5000000 ticks before 1970, or -0.5 s. Rounded down that is second -1 plus
  // 500000000 ns, so the fraction stays positive; rounding toward zero would give second 0.
  for (const auto& time : times) {
    // The right to write attributes is enough for SetFileTime. The handle shares nothing, so it is
    // closed before the status is read.
    const HANDLE file = ::CreateFileW(testing::longForm(scratch / "dated").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // FILETIME holds the low 32 bits first, then the high ones; the first cast drops the upper
    // half.
    FILETIME written{static_cast<DWORD>(time.ticks), static_cast<DWORD>(time.ticks >> 32)};
    ASSERT_TRUE(::SetFileTime(file, nullptr, nullptr, &written));
    ::CloseHandle(file);
    const auto status = entryStatus(scratch / "dated");
    EXPECT_EQ(status->modifiedSeconds, time.seconds);
    EXPECT_EQ(status->modifiedNanoseconds, time.nanoseconds);
  }
}

TEST_F(FilesOnWindows, AFurtherNameCountsAndSettingAModeChangesNothing) {
  const UniqueFd folder = openFolder(scratch.path());
  TemporaryFile file(folder.get(), "a.", ".tmp");
  file.write(bytesOf("bytes"));
  file.alsoName(folder.get(), "also");
  // One for the temporary name and one for "also", as both are hard links to the same file.
  EXPECT_EQ(statusOfOpen(file.fd(), "a").names, 2);
  file.setMode(0755);
  file.commit(folder.get(), "a");
  // The descriptor still serves after the commit, which gave the file its final name.
  setPermissions(file.fd(), 0700, "a");
  // Neither 0755 nor 0700 shows, and neither call fails.
  EXPECT_EQ(statusAt(folder.get(), "a")->permissions, 0644U);
  EXPECT_EQ(readWhole(scratch / "also"), "bytes");
  EXPECT_EQ(testing::namesIn(scratch.path()), (std::vector<std::string>{"a", "also"}));
}

TEST_F(FilesOnWindows, WhatWindowsRunsIsExecutable) {
  // Mixed case on purpose: the extension decides, whatever its case.
  for (const char* name : {"game.exe", "SETUP.COM", "run.bat", "Run.Cmd", "game", "game.txt"})
    writeWhole(scratch / name, "x");
  // The right extension on a folder must not be enough.
  fs::create_directory(scratch / "folder.exe");
  EXPECT_TRUE(isExecutableFile(scratch / "game.exe"));
  EXPECT_TRUE(isExecutableFile(scratch / "SETUP.COM"));
  EXPECT_TRUE(isExecutableFile(scratch / "run.bat"));
  EXPECT_TRUE(isExecutableFile(scratch / "Run.Cmd"));
  EXPECT_FALSE(isExecutableFile(scratch / "game"));
  EXPECT_FALSE(isExecutableFile(scratch / "game.txt"));
  EXPECT_FALSE(isExecutableFile(scratch / "folder.exe"));
  EXPECT_FALSE(isExecutableFile(scratch / "missing.exe"));
}

TEST_F(FilesOnWindows, PositionedReadsAndWritesLeaveThePositionAlone) {
  {
    const UniqueFd file = openToWrite(scratch / "f");
    writeAll(file.get(), bytesOf("abc"), "f");
    // The position stands at 3 after "abc". Had this write moved it to 1, the "d" below would land
    // on the "b" and give "Xdc" in place of "Xbcd".
    writeAt(file.get(), 0, bytesOf("X"), "f");
    writeAll(file.get(), bytesOf("d"), "f");
  }
  EXPECT_EQ(readWhole(scratch / "f"), "Xbcd");
  std::error_code error;
  const UniqueFd file = openForReading(scratch / "f", error);
  std::uint8_t two[2];
  readAt(file.get(), 2, two, "f");
  EXPECT_EQ(std::string(two, two + 2), "cd");
  // The whole content comes back, so the read at offset 2 left the position at the start.
  EXPECT_EQ(readAll(file.get(), "f"), "Xbcd");
  std::uint8_t five[5];
  // Five bytes are asked of a file of four: a short read is an error, not a buffer filled in part.
  EXPECT_THROW(readAt(file.get(), 0, five, "f"), std::system_error);
  // A second descriptor shares the position.
  const UniqueFd copy = duplicateFd(file.get(), "f");
  // Reading through the first descriptor took the shared position to the end, so nothing is left
  // for the copy.
  EXPECT_EQ(readAll(copy.get(), "f"), "");
}

TEST_F(FilesOnWindows, ContentIsCopiedBetweenOffsetsAndAShortSourceIsAnError) {
  writeWhole(scratch / "from", "0123456789");
  std::error_code error;
  const UniqueFd from = openForReading(scratch / "from", error);
  {
    const UniqueFd to = openToWrite(scratch / "to");
    writeAll(to.get(), bytesOf(".."), "to");
    // Four bytes from offset 3, "3456", go to offset 2, just behind the two dots.
    copyContent(from.get(), 3, to.get(), 2, 4, "to");
  }
  EXPECT_EQ(readWhole(scratch / "to"), "..3456");
  const UniqueFd to = openToWrite(scratch / "short");
  // From offset 8 the source has two bytes left of the four asked for.
  EXPECT_THROW(copyContent(from.get(), 8, to.get(), 0, 4, "short"), std::system_error);
}

TEST_F(FilesOnWindows, AnAtomicWriteReplacesWholeOrNotAtAll) {
  const fs::path state = scratch / "installed.json";
  writeFileAtomically(state, "first");
  writeFileAtomically(state, "second");
  EXPECT_EQ(readFile(state), "second");
  // The writer fails after its first piece. Its own exception must come out unchanged, with the
  // old content kept and no temporary file left behind.
  EXPECT_THROW(writeFileAtomically(state,
                                   [](const ContentSink& sink) {
                                     sink("half");
                                     throw std::runtime_error("cut");
                                   }),
               std::runtime_error);
  EXPECT_EQ(readFile(state), "second");
  EXPECT_EQ(testing::namesIn(scratch.path()), std::vector<std::string>{"installed.json"});
  // Flushes of a file, a folder opened only to be read, and of what it lies on.
  const UniqueFd folder = openFolder(scratch.path());
  syncOpen(folder.get(), "folder");
  syncFileSystemOf(folder.get(), "folder");
  syncFolder(scratch.path());
  std::error_code error;
  const UniqueFd file = openForReading(state, error);
  // This form reports through the error code and does not throw.
  syncOpen(file.get(), error);
  EXPECT_FALSE(error) << error.message();
}

TEST_F(FilesOnWindows, AMappingShowsAWindowAtAnyOffset) {
  std::string content(200000, '\0');
  // The pattern repeats every 251 bytes, which does not divide the 65536 that Windows aligns
  // mappings to. A window that began at the aligned offset would show other bytes.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  writeWhole(scratch / "data", content);
  writeWhole(scratch / "empty", "");
  std::error_code error;
  const UniqueFd file = openForReading(scratch / "data", error);
  // Windows maps from multiples of 65536, so this view has to start at 65536 and skip 4465 bytes
  // to reach 70001.
  const MappedFile window(file.get(), 70001, 10, "data");
  EXPECT_EQ(std::string(window.bytes().begin(), window.bytes().end()), content.substr(70001, 10));
  // A hundred bytes are asked for where five remain before 200000; the window is cut to the file's
  // end.
  const MappedFile tail(file.get(), 199995, 100, "data");
  EXPECT_EQ(tail.bytes().size(), 5U);
  const MappedFile whole(scratch / "data");
  EXPECT_EQ(std::string(whole.bytes().begin(), whole.bytes().end()), content);
  // Windows refuses to map an empty file, so this case needs an answer of its own: no bytes and no
  // error.
  EXPECT_TRUE(MappedFile(scratch / "empty").bytes().empty());
  fs::create_directory(scratch / "folder");
  EXPECT_THROW(MappedFile(openFolder(scratch / "folder").get(), "folder"), std::system_error);
  EXPECT_THROW(MappedFile(scratch / "missing"), std::system_error);
}

TEST_F(FilesOnWindows, TheDisksRoomIsTheCallersShareOfIt) {
  const UniqueFd folder = openFolder(scratch.path());
  ULARGE_INTEGER callers{};
  ULARGE_INTEGER total{};
  ASSERT_TRUE(::GetDiskFreeSpaceExW(scratch.path().c_str(), &callers, &total, nullptr));
  const auto free = freeBytesOn(folder.get());
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0);
  // Other programs may use the disk between the two calls, so the test takes bounds, not an equal
  // number.
  EXPECT_LE(static_cast<std::uint64_t>(*free), total.QuadPart);
  const auto block = blockSizeOn(folder.get());
  ASSERT_TRUE(block);
  EXPECT_GE(*block, 512);
  // True of powers of two: 4096 & 4095 is 0, while 4608 & 4607 leaves 4096.
  EXPECT_EQ(*block & (*block - 1), 0);
}

TEST_F(FilesOnWindows, TheInstallLockNamesItsHolderToThoseWhoWaitAndAStopEndsTheWait) {
  const UniqueFd folder = openFolder(scratch.path());
  // Held by pointer, so that it can be let go in the middle of the test.
  auto first = std::make_unique<InstallLock>(folder.get(), "lock", "lock");
  // Windows locks a byte far past the number, which others can read all the while.
  const std::string holder = std::to_string(::GetCurrentProcessId());
  EXPECT_EQ(readWhole(scratch / "lock"), holder + "\n");

  std::stop_source stop;
  std::promise<std::optional<std::int64_t>> told;
  auto cancelled = std::async(std::launch::async, [&] {
    // A promise takes one value and throws on a second, so the wait may name the holder just once.
    const LockWait wait{stop.get_token(), [&](std::optional<std::int64_t> by) { told.set_value(by); }, 5ms};
    try {
      InstallLock next(folder.get(), "lock", "lock", wait);
    } catch (const Cancelled&) {
      return true;
    }
    return false;
  });
  // Blocks until the waiter has met the lock, so the stop below interrupts a real wait.
  EXPECT_EQ(told.get_future().get(), std::stoll(holder));
  stop.request_stop();
  EXPECT_TRUE(cancelled.get());

  std::atomic<bool> released{false};
  auto second = std::async(std::launch::async, [&] {
    InstallLock next(folder.get(), "lock", "lock");
    return released.load();
  });
  EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
  // Set before the lock is let go: the second thread reads it once it has the lock, and in the
  // other order might still see false.
  released = true;
  first.reset();
  EXPECT_TRUE(second.get());
  // The first holder's file, moved aside where it could not go at once, is gone with it.
  EXPECT_EQ(testing::namesIn(scratch.path()), std::vector<std::string>{"lock"});
}

TEST_F(FilesOnWindows, TheLogAppendsStampedLinesAndRotates) {
  const fs::path path = scratch / "logs" / "launcher.log";
  LogFile log(path, 100);
  log.append("first · line");
  const std::string text = readWhole(path);
  EXPECT_NE(text.find(" [" + std::to_string(::GetCurrentProcessId()) + "] first · line\n"), std::string::npos) << text;
  // The count is in milliseconds since 1970; the last three digits become the fraction.
  EXPECT_EQ(utcTimestamp(1'797'462'461'123), "2026-12-16T23:07:41.123Z");
  // Two such lines pass the limit of 100, so eight of them rotate the log several times, yet three
  // older files remain.
  for (int i = 0; i < 8; ++i) log.append(std::string(60, 'x'));
  EXPECT_EQ(testing::namesIn(scratch / "logs"),
            (std::vector<std::string>{"launcher.log", "launcher.log.1", "launcher.log.2", "launcher.log.3"}));
}

TEST_F(FilesOnWindows, PrivateMemoryIsZeroedAndGoesWithItsOwner) {
  PrivateMemory memory(1 << 20, PrivateMemory::Pages::hugeWherePossible);
  ASSERT_EQ(memory.size(), 1U << 20);
  // Counting the zeros against the full size covers every byte of the block.
  EXPECT_EQ(std::count(memory.bytes().begin(), memory.bytes().end(), 0), 1 << 20);
  memory.data()[12345] = 7;
  PrivateMemory moved = std::move(memory);
  EXPECT_EQ(moved.data()[12345], 7);
  // The move hands the memory over and leaves the source with size 0, so the two do not own it
  // both.
  EXPECT_EQ(memory.size(), 0U);
}

TEST_F(FilesOnWindows, TheDescriptorLimitIsTheRuntimesTable) {
  // The answer may be below the 100000 asked for. A later, smaller request must not lower it.
  const std::int64_t limit = raiseOpenFileLimit(100000);
  EXPECT_EQ(raiseOpenFileLimit(10), limit);
  writeWhole(scratch / "f", "x");
  std::vector<UniqueFd> open;
  std::error_code error;
  // Leaves 64 places for descriptors the process already has. The vector keeps each one open, so
  // the table really fills up.
  for (std::int64_t i = 0; i < limit - 64; ++i) {
    open.push_back(openForReading(scratch / "f", error));
    ASSERT_TRUE(open.back()) << i << ": " << error.message();
  }
}

TEST_F(FilesOnWindows, PathsOpenAsTheirHeaderSays) {
  writeWhole(scratch / "a", "a");
  std::error_code error;
  EXPECT_FALSE(createNewFile(scratch / "a", 0644, error));
  // The system's error must compare equal to the portable condition, which callers can then test
  // for.
  EXPECT_EQ(error, std::errc::file_exists);
  EXPECT_FALSE(openForReading(scratch / "missing", error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  EXPECT_TRUE(isReadable(scratch / "a"));
  EXPECT_FALSE(isReadable(scratch / "missing"));
  fs::create_directory(scratch / "folder");
  // Removing a file must not take a folder, even an empty one.
  EXPECT_THROW(removeFile(scratch / "folder"), std::system_error);
  EXPECT_THROW(removeFile(scratch / "missing"), std::system_error);
  EXPECT_THROW(openFolder(scratch / "a"), std::system_error);
  removeFile(scratch / "a");
  EXPECT_FALSE(fs::exists(scratch / "a"));
}

TEST_F(FilesOnWindows, TreesMoveAndFlushButNeverTradePlaces) {
  writeWhole(scratch / "bundle/Contents/MacOS/run.exe", "v2");
  writeWhole(scratch / "old/Contents/MacOS/run.exe", "v1");
  syncTree(scratch / "bundle");
  // The answer here is false, with both trees left where they were, so a caller needs another way
  // to put a new tree in place.
  EXPECT_FALSE(exchangePaths(scratch / "bundle", scratch / "old"));
  EXPECT_EQ(readWhole(scratch / "old/Contents/MacOS/run.exe"), "v1");
  moveTree(scratch / "bundle", scratch / "moved");
  EXPECT_EQ(readWhole(scratch / "moved/Contents/MacOS/run.exe"), "v2");
  EXPECT_FALSE(fs::exists(scratch / "bundle"));
}

}  // namespace
}  // namespace quill
