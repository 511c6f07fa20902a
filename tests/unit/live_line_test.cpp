#include "platform/live_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "support/pseudo_terminal.h"

namespace quill {
namespace {

using namespace std::chrono_literals;

// The terminal's end as a stream, the way standard error is one.
std::FILE* streamOn(const testing::PseudoTerminal& terminal) {
  std::FILE* stream = ::fdopen(::dup(terminal.terminal()), "w");
  if (stream == nullptr) throw std::runtime_error("fdopen");
  return stream;
}

TEST(LiveLine, RedrawsInPlaceAtMostOnceAnIntervalAndErasesItselfAtTheEnd) {
  testing::PseudoTerminal terminal;
  std::FILE* stream = streamOn(terminal);
  {
    LiveLine line(stream, 1h);
    EXPECT_TRUE(line.onTerminal());
    line.show("10%");
    line.show("20%");  // too soon: not drawn
    line.show("30%", true);
    line.clear();
    line.show("40%");  // the first after a clear is drawn at once
    // Another line moves it out of the way; drawing it again is not due yet.
    line.around([&] {
      std::fputs("a line of its own\n", stream);
      std::fflush(stream);
    });
  }
  std::fclose(stream);
  terminal.closeTerminal();
  EXPECT_EQ(terminal.whenClosed(),
            "\r\033[K10%"
            "\r\033[K30%"
            "\r\033[K"
            "\r\033[K40%"
            "\r\033[Ka line of its own\n");
}

TEST(LiveLine, ALinePrintedAroundItIsFollowedByTheLineOnceADrawIsDue) {
  testing::PseudoTerminal terminal;
  std::FILE* stream = streamOn(terminal);
  {
    LiveLine line(stream, 20ms);
    line.show("1");
    std::this_thread::sleep_for(60ms);
    line.around([&] {
      std::fputs("other\n", stream);
      std::fflush(stream);
    });
  }
  std::fclose(stream);
  terminal.closeTerminal();
  EXPECT_EQ(terminal.whenClosed(), "\r\033[K1\r\033[Kother\n\r\033[K1\r\033[K");
}

TEST(LiveLine, DrawsAgainOnceTheIntervalHasPassed) {
  testing::PseudoTerminal terminal;
  std::FILE* stream = streamOn(terminal);
  {
    LiveLine line(stream, 20ms);
    line.show("1");
    std::this_thread::sleep_for(60ms);
    line.show("2");
  }
  std::fclose(stream);
  terminal.closeTerminal();
  EXPECT_EQ(terminal.whenClosed(), "\r\033[K1\r\033[K2\r\033[K");
}

TEST(LiveLine, NothingReachesAStreamThatIsNoTerminal) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    LiveLine line(file, 0ms);
    EXPECT_FALSE(line.onTerminal());
    line.show("50%", true);
    bool printed = false;
    line.around([&] { printed = true; });
    EXPECT_TRUE(printed);
    line.clear();
  }
  EXPECT_EQ(std::ftell(file), 0);
  std::fclose(file);
}

}  // namespace
}  // namespace quill
