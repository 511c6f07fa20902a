/*
 * Checks detection and replacement of control characters on one table, so that both functions must
 * agree on what a control is.
 */
#include <gtest/gtest.h>

#include "formats/control_characters.h"

namespace quill {
namespace {

TEST(ControlCharacters, FoundAndReplacedWholeCharacters) {
  struct Case {
    std::string text;
    bool has;
    std::string shown;
  };
  // Each control becomes one U+FFFD, the bytes EF BF BD, even when it takes two bytes as U+009B
  // does. Only the control goes: "[2J" after an escape stays. The Cyrillic row matters because "И"
  // is D0 98, whose second byte would look like a control if bytes were judged singly.
  const std::vector<Case> cases = {
      {"Test version 0.3.0 · build 12", false, "Test version 0.3.0 · build 12"},
      {"Квиллмур «ИГРАТЬ» — …", false, "Квиллмур «ИГРАТЬ» — …"},
      {"", false, ""},
      {"a\x1b[2Jb", true, "a\xEF\xBF\xBD[2Jb"},
      {"bell\a", true, "bell\xEF\xBF\xBD"},
      {"line\nnext\r\t", true, "line\xEF\xBF\xBDnext\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("nul\0x", 5), true, "nul\xEF\xBF\xBDx"},
      {"del\x7f", true, "del\xEF\xBF\xBD"},
      {"csi\xc2\x9b"
       "31m",
       true,
       "csi\xEF\xBF\xBD"
       "31m"},                                      // U+009B, the one-byte CSI
      {"nbsp\xc2\xa0ok", false, "nbsp\xc2\xa0ok"},  // U+00A0 is printable
      {"cut\xc2", false, "cut\xc2"},                // a lone lead byte is no control
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(hasControlCharacter(testCase.text), testCase.has) << testCase.text;
    EXPECT_EQ(withoutControlCharacters(testCase.text), testCase.shown);
  }
}

}  // namespace
}  // namespace quill
