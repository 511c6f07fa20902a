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

namespace quill {
namespace {

TEST(RangesRecord, ReadsTheFirstBytesOfPiecesByTheLastLineOfEachPlace) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  const std::string k(64, 'c');
  const std::string m(64, 'd');
  struct Case {
    const char* name;
    std::string record;
    std::vector<RecordedPrefix> prefixes;
  };
  const std::vector<Case> cases = {
      {"one prefix", "0 100 " + a + " 40 " + k + "\n", {{0, 100, a, 40, k}}},
      {"a later line of the same place replaces it where the first stood",
       "0 100 " + a + " 40 " + k + "\n100 5 " + b + " 2 " + k + "\n0 100 " + a + " 70 " + m + "\n",
       {{0, 100, a, 70, m}, {100, 5, b, 2, k}}},
      {"another piece at the same offset is another place",
       "0 100 " + a + " 40 " + k + "\n0 100 " + b + " 30 " + m + "\n",
       {{0, 100, a, 40, k}, {0, 100, b, 30, m}}},
      {"a line that keeps no bytes forgets the place",
       "0 100 " + a + " 40 " + k + "\n0 100 " + a + " 0 " + m + "\n",
       {}},
      {"the piece's whole range outranks it, before or after",
       "0 100 " + a + " 40 " + k + "\n0 100 " + a + "\n100 5 " + b + "\n100 5 " + b + " 2 " + k + "\n",
       {}},
      {"a whole range of another place leaves it be",
       "0 100 " + a + " 40 " + k + "\n100 100 " + a + "\n",
       {{0, 100, a, 40, k}}},
      {"what is not one is skipped",
       "0 100 " + a + " 100 " + k + "\n0 100 " + a + " 140 " + k + "\n0 100 " + a + " -4 " + k + "\n0 100 " + a +
           " 4 " + std::string(64, 'K') + "\n0 100 " + a + " 4 " + k + " more\n0 100 " + a + " 4\n0 100 " + a + " 4 " +
           k,
       {}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    EXPECT_EQ(parsePrefixes(item.record), item.prefixes);
  }
  // The lines of one are the lines the record is written in, and old readers pass them by.
  const RecordedPrefix prefix{4096, 100, a, 40, k};
  EXPECT_EQ(parsePrefixes(prefixLine(prefix)), std::vector<RecordedPrefix>{prefix});
  EXPECT_TRUE(parseRanges(prefixLine(prefix)).empty());
}

}  // namespace
}  // namespace quill
