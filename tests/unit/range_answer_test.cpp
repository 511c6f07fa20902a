#include <gtest/gtest.h>

#include "net/range_answer.h"

namespace quill {
namespace {

TEST(RangeAnswer, ReadsOnlyASatisfiedRangeOfKnownLength) {
  struct Case {
    const char* text;
    std::optional<ContentRange> range;
  };
  const std::vector<Case> cases = {
      {"bytes 100-999/1000", ContentRange{100, 999, 1000}},
      {"bytes 0-0/1", ContentRange{0, 0, 1}},
      {"Bytes 5-9/10", ContentRange{5, 9, 10}},
      {"bytes 999-999/1000", ContentRange{999, 999, 1000}},
      {"", std::nullopt},
      {"bytes */1000", std::nullopt},
      {"bytes 100-999/*", std::nullopt},
      {"items 100-999/1000", std::nullopt},
      {"bytes 100-999/999", std::nullopt},
      {"bytes 500-100/1000", std::nullopt},
      {"bytes  100-999/1000", std::nullopt},
      {"bytes 100-999/1000 ", std::nullopt},
      {"bytes -100-999/1000", std::nullopt},
      {"bytes 100-+999/1000", std::nullopt},
      {"bytes 1-99999999999999999999/99999999999999999999", std::nullopt},
      {"bytes=100-", std::nullopt},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.text);
    EXPECT_EQ(parseContentRange(item.text), item.range);
  }
}

TEST(RangeAnswer, AStrongEntityTagIsQuotedVisibleText) {
  struct Case {
    const char* tag;
    bool strong;
  };
  const std::vector<Case> cases = {
      {"\"5f3c-1a2b\"", true}, {"\"\"", true},           {"W/\"5f3c\"", false}, {"5f3c", false}, {"\"5f3c", false},
      {"\"a b\"", false},      {"\"a\r\nX: y\"", false}, {"\"a\"b\"", false},   {"", false},     {"\"\x7f\"", false},
      {"\"\xc3\xa9\"", false},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.tag);
    EXPECT_EQ(isStrongEntityTag(item.tag), item.strong);
  }
}

}  // namespace
}  // namespace quill
