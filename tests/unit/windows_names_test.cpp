#include <gmock/gmock.h>

#include <optional>
#include <string>
#include <vector>

#include "formats/windows_case.h"
#include "formats/windows_name_clashes.h"
#include "formats/windows_names.h"

namespace quill {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

std::string upcased(std::string_view text) {
  std::string out;
  appendWindowsUpcased(out, text);
  return out;
}

TEST(WindowsCase, NamesOneOnNtfsUpcaseAlike) {
  struct Case {
    const char* a;
    const char* b;
    bool one;
  };
  const std::vector<Case> cases = {
      {"readme.txt", "README.TXT", true},
      {"Data-01_x", "dATA-01_X", true},
      {"café", "CAFÉ", true},
      {"ÿ", "Ÿ", true},        // Latin-1 small, Latin Extended-A capital
      {"Łódź", "ŁÓDŹ", true},  // Latin Extended-A, pairs either way round
      {"žluť", "ŽLUŤ", true},
      {"ș ț", "Ș Ț", true},      // Latin Extended-B (Romanian)
      {"ươ", "ƯƠ", true},        // Latin Extended-B (Vietnamese)
      {"ǆ", "ǅ", true},          // a digraph's small and title forms
      {"ấp", "ẤP", true},        // Latin Extended Additional
      {"карта", "КАРТА", true},  // Cyrillic
      {"ёж", "ЁЖ", true},
      {"ґанок", "ҐАНОК", true},  // Cyrillic pairs above the basic block
      {"ӂ", "Ӂ", true},
      {"ԁ", "Ԁ", true},                // Cyrillic Supplement
      {"σοφός", "ΣΟΦΌΣ", true},        // Greek, accented
      {"ς", "σ", true},                // final sigma has the same capital
      {"բառ", "ԲԱՌ", true},            // Armenian
      {"ⅻ", "Ⅻ", true},                // Roman numerals
      {"ⓐ", "Ⓐ", true},                // circled letters
      {"ｆｉｌｅ", "ＦＩＬＥ", true},  // fullwidth letters
      {"ı", "I", true},                // the dotless i, as Unicode upcases it
      {"µ", "Μ", true},                // the micro sign and Greek capital mu
      {"straße", "STRASSE", false},    // one letter never becomes two
      {"ß", "ẞ", false},
      {"é", "e\xCC\x81", false},     // not normalised
      {"K", "\xE2\x84\xAA", false},  // the Kelvin sign is a capital already
      {"i", "İ", false},
      {"a", "b", false},
      {"\xFF\xFE"
       "a",
       "\xFF\xFE"
       "A",
       true},  // bytes that are not UTF-8 kept as they are
  };
  for (const Case& c : cases) {
    EXPECT_EQ(upcased(c.a) == upcased(c.b), c.one) << c.a << " / " << c.b;
  }
  // Characters outside the table, and bytes that are not UTF-8, come back as written.
  for (const std::string text : {"", "2024 · №5 ✓", "日本語", "\xF0\x9F\x8E\xAE", "\xE0\x80\x80", "\xED\xA0\x80"}) {
    EXPECT_EQ(upcased(text), text);
  }
  EXPECT_EQ(upcased("ÿı"), "ŸI");
}

TEST(WindowsNames, FaultsOfNames) {
  struct Case {
    const char* path;
    std::optional<std::string> fault;
  };
  const std::string device = "names the Windows device ";
  const std::string notAllowed = ", which Windows does not allow in a name";
  const std::string dropped = "has a name ending in a dot or a space, which Windows drops";
  const std::vector<Case> cases = {
      {"CON", device + "\"CON\""},
      {"prn", device + "\"prn\""},
      {"Aux.h", device + "\"Aux\""},
      {"nul.txt", device + "\"nul\""},
      {"Com1.dat", device + "\"Com1\""},
      {"lpt9.tar.gz", device + "\"lpt9\""},
      {"COM0", device + "\"COM0\""},
      {"lpt0.log", device + "\"lpt0\""},
      {"COM\xC2\xB9", device + "\"COM\xC2\xB9\""},  // COM¹
      {"lpt\xC2\xB2.x", device + "\"lpt\xC2\xB2\""},
      {"Com\xC2\xB3", device + "\"Com\xC2\xB3\""},
      {"nul .txt", device + "\"nul\""},
      {"data/aux/readme", device + "\"aux\""},
      {"Data/CON", device + "\"CON\""},
      {"a<b", "holds \"<\"" + notAllowed},
      {"dir/a>b", "holds \">\"" + notAllowed},
      {"say \"hi\"", "holds \"\"\"" + notAllowed},
      {"a|b", "holds \"|\"" + notAllowed},
      {"why?", "holds \"?\"" + notAllowed},
      {"*.dat", "holds \"*\"" + notAllowed},
      {"readme.txt:hidden", "holds \":\", which names an alternate data stream on Windows"},
      {"c:/x", "holds \":\", which names an alternate data stream on Windows"},
      {"a.txt.", dropped},
      {"a.txt ", dropped},
      {"dir./x", dropped},
      {"dir /x", dropped},
      {"...", dropped},
      // Names Windows holds as they stand.
      {"console.txt", std::nullopt},
      {"nul-device", std::nullopt},
      {"COM10", std::nullopt},
      {"LPT", std::nullopt},
      {"com1x.dat", std::nullopt},
      {"xnul", std::nullopt},
      {"COM\xE2\x81\xB4", std::nullopt},  // COM⁴: Windows counts only ¹, ² and ³
      {"COMa", std::nullopt},
      {".nul", std::nullopt},
      {".hidden", std::nullopt},
      {" leading space", std::nullopt},
      {"a b.c", std::nullopt},
      {"Contents/MacOS/Quillmoor", std::nullopt},
      {"карта.txt", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windowsNameFault(c.path), c.fault) << c.path;
  }
  // The first faulty name's first fault.
  EXPECT_THAT(*windowsNameFault("ok/nul/x?"), HasSubstr("device"));
  EXPECT_THAT(*windowsNameFault("ok/a?./x:y"), HasSubstr("\"?\""));
}

std::vector<WindowsNameClash> clashesOf(const std::vector<std::string>& paths) {
  return windowsNameClashes(paths.size(), [&](std::size_t i) -> std::string_view { return paths[i]; });
}

TEST(WindowsNames, ClashesOfPathsAndFolders) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::vector<WindowsNameClash> clashes;
  };
  const std::vector<Case> cases = {
      {"no clash", {"a.txt", "b.txt", "dir/a.txt", "dir/sub/a.txt", "dir2/A.TXT"}, {}},
      {"files that differ in case", {"A.TXT", "a.txt"}, {{0, 1, "A.TXT", "a.txt"}}},
      {"in any folder", {"x/y/Readme", "x/y/README"}, {{0, 1, "x/y/Readme", "x/y/README"}}},
      {"Cyrillic", {"карта.dat", "КАРТА.dat"}, {{0, 1, "карта.dat", "КАРТА.dat"}}},
      {"trailing dots and spaces",
       {"a.txt", "a.txt.", "a.txt "},
       {{0, 1, "a.txt", "a.txt."}, {0, 2, "a.txt", "a.txt "}}},
      {"folders that differ in case", {"Data/x", "data/y"}, {{0, 1, "Data", "data"}}},
      {"a deeper folder", {"a/Data/x", "a/b", "a/data/y"}, {{0, 2, "a/Data", "a/data"}}},
      {"a file and a folder", {"A", "a/b"}, {{0, 1, "A", "a"}}},
      {"a folder spelled a third way is one clash more, against the first spelling",
       {"Data/1", "Data/2", "DATA/3", "data/4", "data/5"},
       {{0, 2, "Data", "DATA"}, {0, 3, "Data", "data"}}},
      {"unsorted: the folder met again is no clash, its other spelling is",
       {"Data/1", "x", "Data/2", "data/3"},
       {{0, 3, "Data", "data"}}},
      {"ordered by the later path", {"b", "a", "B", "A"}, {{0, 2, "b", "B"}, {1, 3, "a", "A"}}},
      {"a path listed twice is another rule's fault", {"a", "a"}, {}},
      {"names whose capitals differ", {"straße", "STRASSE", "é", "e\xCC\x81"}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(clashesOf(c.paths), ElementsAreArray(c.clashes)) << c.name;
  }
}

TEST(WindowsNames, ClashesAmongManyPaths) {
  // Many folders and files, sorted as publishers list them, with one clash deep inside.
  std::vector<std::string> paths;
  for (int folder = 0; folder < 200; ++folder) {
    for (int file = 0; file < 50; ++file) {
      paths.push_back("pack" + std::to_string(folder) + "/asset" + std::to_string(file) + ".dat");
    }
  }
  EXPECT_TRUE(clashesOf(paths).empty());
  paths.push_back("PACK7/extra.dat");
  const std::vector<WindowsNameClash> clashes = clashesOf(paths);
  ASSERT_EQ(clashes.size(), 1u);
  EXPECT_EQ(paths[clashes[0].earlier].substr(0, 6), "pack7/");
  EXPECT_EQ(clashes[0].later, paths.size() - 1);
  EXPECT_EQ(clashes[0].laterName, "PACK7");
}

}  // namespace
}  // namespace quill
