#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/staging/work_file.h"

namespace quill {
namespace {

TEST(RangesRecord, ReadsWholeLinesAndSkipsWhatIsNotARange) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  struct Case {
    const char* name;
    std::string record;
    std::vector<RecordedRange> ranges;
  };
  const std::vector<Case> cases = {
      {"nothing", "", {}},
      {"two ranges in their order", "100 5 " + b + "\n0 100 " + a + "\n", {{100, 5, b}, {0, 100, a}}},
      {"a last line cut short by a power cut", "0 100 " + a + "\n100 5 " + b.substr(0, 20), {{0, 100, a}}},
      {"a line without its newline names nothing, even when whole", "0 100 " + a, {}},
      {"garbage between ranges",
       "0 100 " + a + "\nnot a range\n-5 5 " + b + "\n5 0 " + b + "\n5 5 " + std::string(64, 'B') + "\n5 x " + b +
           "\n100 5 " + b + "\n",
       {{0, 100, a}, {100, 5, b}}},
      {"a number too large", "99999999999999999999 5 " + b + "\n", {}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    EXPECT_EQ(parseRanges(item.record), item.ranges);
  }
}

}  // namespace
}  // namespace quill
