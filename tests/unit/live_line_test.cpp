#include "platform/live_line.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdio>
#include <functional>
#include <thread>

#ifndef _WIN32
#include "support/pseudo_terminal.h"
#endif

namespace quill {
namespace {

using namespace std::chrono_literals;

#ifndef _WIN32  // a pseudo-terminal is POSIX's; a Windows console keeps no record of what it showed
// What a pseudo-terminal shows of a line drawn every `interval` as `use` drives it, its
// end included; `use` may print lines of its own on the same stream, as the transcript does.
std::string shownBy(std::chrono::milliseconds interval,
                    const std::function<void(LiveLine& line, const std::function<void(const char*)>& print)>& use) {
  testing::PseudoTerminal terminal;
  // The terminal's end as a stream, the way standard error is one.
  std::FILE* stream = ::fdopen(::dup(terminal.terminal()), "w");
  if (stream == nullptr) throw std::runtime_error("fdopen");
  {
    LiveLine line(stream, interval);
    EXPECT_TRUE(line.onTerminal());
    use(line, [&](const char* text) {
      std::fputs(text, stream);
      std::fflush(stream);
    });
  }
  std::fclose(stream);
  terminal.closeTerminal();
  return terminal.whenClosed();
}

TEST(LiveLine, RedrawsInPlaceAtMostOnceAnIntervalAndErasesItselfAtTheEnd) {
  EXPECT_EQ(shownBy(1h,
                    [](LiveLine& line, const auto& print) {
                      line.show("10%");
                      line.show("20%");  // too soon: not drawn
                      line.show("30%", true);
                      line.clear();
                      line.show("40%");  // the first after a clear is drawn at once
                      // Another line moves it out of the way; drawing it again is not due yet.
                      line.around([&] { print("a line of its own\n"); });
                    }),
            "\r\033[K10%"
            "\r\033[K30%"
            "\r\033[K"
            "\r\033[K40%"
            "\r\033[Ka line of its own\n");
}

TEST(LiveLine, DrawsAgainOnceTheIntervalHasPassed) {
  EXPECT_EQ(shownBy(20ms,
                    [](LiveLine& line, const auto&) {
                      line.show("1");
                      std::this_thread::sleep_for(60ms);
                      line.show("2");
                    }),
            "\r\033[K1\r\033[K2\r\033[K");
  // A line printed around it is followed by the line once a draw is due.
  EXPECT_EQ(shownBy(20ms,
                    [](LiveLine& line, const auto& print) {
                      line.show("1");
                      std::this_thread::sleep_for(60ms);
                      line.around([&] { print("other\n"); });
                    }),
            "\r\033[K1\r\033[Kother\n\r\033[K1\r\033[K");
}
#endif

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
