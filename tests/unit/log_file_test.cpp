/*
 * Drives LogFile against real files in temporary folders and reads the result back from disk. The
 * tests centre on append(): it stamps a line with the UTC time and the process id, makes missing
 * folders, rotates by size and may be called from several threads at once. A failed write is
 * silent by contract, so those cases are judged by what is left on disk.
 */
#include <gmock/gmock.h>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <regex>
#include <thread>

#include "platform/file_io.h"
#include "platform/log_file.h"
#include "support/symbolic_links.h"
#include "support/temp_dir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

TEST(LogFile, TimestampsInUtc) {
  EXPECT_EQ(utcTimestamp(0), "1970-01-01T00:00:00.000Z");
  // The argument counts milliseconds: 1'797'462'461 whole seconds are 20803 days and 83261
  // seconds, which gives 23:07:41, and the last 123 become the fraction.
  EXPECT_EQ(utcTimestamp(1'797'462'461'123), "2026-12-16T23:07:41.123Z");
}

TEST(LogFile, AppendsStampedLinesAndMakesItsFolder) {
  testing::TempDir dir;
  LogFile log(dir / "state/Quillmoor/launcher.log");
  log.append("launcher v1 · update http://x/");
  log.append("second");
  const std::string text = readFile(dir / "state/Quillmoor/launcher.log");
#ifdef _WIN32
  const std::string pid = std::to_string(::_getpid());
#else
  const std::string pid = std::to_string(::getpid());
#endif
  // regex_match has to cover the whole text, so this also proves that there are exactly two lines.
  // The process id is digits alone and needs no escaping.
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[)" + pid +
                                                R"(\] launcher v1 · update http://x/\n)"
                                                R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[)" +
                                                pid + R"(\] second\n)")))
      << text;
}

TEST(LogFile, RotatesKeepingThreeOldFiles) {
  testing::TempDir dir;
  const fs::path path = dir / "launcher.log";
  LogFile log(path, 100);
  // Each line is about 60 bytes: every second line starts a new file.
  for (int i = 0; i < 12; ++i) log.append("line " + std::to_string(i) + std::string(20, '.'));
  EXPECT_THAT(readFile(path), ::testing::HasSubstr("line 11"));
  EXPECT_THAT(readFile(path.string() + ".1"), ::testing::HasSubstr("line 9"));
  EXPECT_THAT(readFile(path.string() + ".3"), ::testing::HasSubstr("line 5"));
  EXPECT_FALSE(fs::exists(path.string() + ".4"));
  EXPECT_THAT(readFile(path.string() + ".3"), ::testing::Not(::testing::HasSubstr("line 3")));
}

TEST(LogFile, LinesFromManyThreadsStayWhole) {
  testing::TempDir dir;
  LogFile log(dir / "launcher.log");
  {
    // Leaving this block joins the threads, so the file is read after the last append.
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) log.append("thread " + std::to_string(t) + " line " + std::to_string(i));
      });
    }
  }
  const std::string text = readFile(dir / "launcher.log");
  const std::regex line(R"(\S+ \[\d+\] thread \d line \d+)");
  std::size_t count = 0;
  for (std::size_t start = 0; start < text.size(); ++count) {
    const std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_TRUE(std::regex_match(text.substr(start, end - start), line));
    start = end + 1;
  }
  EXPECT_EQ(count, 800u);
}

TEST(LogFile, AnUnwritableLogIsSkipped) {
  testing::TempDir dir;
  testing::writeFile(dir / "file", std::string("not a folder"));
  LogFile underAFile(dir / "file/launcher.log");
  underAFile.append("lost");  // must neither throw nor create anything
  EXPECT_EQ(readFile(dir / "file"), "not a folder");

  // A link where the log should be is not followed.
  if (!testing::makesSymbolicLinks()) GTEST_SKIP() << testing::noSymbolicLinks;
  // The link's target does not exist, so an append that followed the link would create it.
  fs::create_symlink(dir / "elsewhere", dir / "linked.log");
  LogFile linked(dir / "linked.log");
  linked.append("lost");
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

}  // namespace
}  // namespace quill
