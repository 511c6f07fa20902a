/*
 * Checks which manifests checkManifestRules accepts and which it refuses with a FormatError. Small
 * builders make a valid manifest, and each refused case then breaks it in a chosen way and names a
 * part of the message expected. The rules come in two sets: the POSIX ones, which are the default,
 * and the Windows ones, which add name checks on top of them. The last tests show that
 * decodeManifest applies the same rules to what it has parsed.
 */
#include <gmock/gmock.h>

#include "chunking/cdc.h"
#include "formats/decode.h"
#include "formats/encode.h"
#include "formats/manifest_rules.h"

namespace quill {
namespace {

using ::testing::HasSubstr;

// Built from a valid hex digit, because it is also pasted into hand-written JSON below. Files and
// chunks share it, so these tests also rely on equal digests being no contradiction.
const std::string digest(64, 'a');

// The defaults make a one-byte file without a chunk list, so a case spells out just what it is
// about.
ManifestFile file(std::string p, std::int64_t s = 1, std::optional<std::vector<Chunk>> c = std::nullopt) {
  return ManifestFile{std::move(p), s, digest, std::nullopt, std::move(c)};
}

Manifest build(std::vector<ManifestFile> files) {
  Manifest manifest;
  manifest.version = "0.3.0";
  manifest.build = 12;
  manifest.app = "Quillmoor.app";
  manifest.files = std::move(files);
  return manifest;
}

TEST(ManifestRules, ConsistentBuildsPass) {
  // These sit right beside a refused case. "a-x/b", "a.b" and "ab/c" begin with the text "a" but
  // not with the folder "a/"; a name of 255 bytes is the longest allowed; a file may have size 0,
  // though a chunk may not; and two chunks of CDC::maxSize and 5 add up to exactly the file's
  // size.
  const std::vector<Manifest> good = {
      build({}),
      build({file("a"), file("a-x/b"), file("a.b"), file("ab/c")}),
      // Sorted, "a-x" comes between "a" and "a/…": still no conflict without "a/…".
      build({file("b/c/d"), file("b/c/e"), file("b/f"), file("b2")}),
      build({file("big", CDC::maxSize + 5, std::vector<Chunk>{{digest, CDC::maxSize}, {digest, 5}})}),
      build({file("empty", 0)}),
      build({file(std::string(255, 'n'))}),
  };
  for (const Manifest& manifest : good) EXPECT_NO_THROW(checkManifestRules(manifest)) << encodeManifest(manifest);
}

TEST(ManifestRules, ContradictionsAreRefused) {
  const std::string longName(256, 'n');
  // Grows by 7 bytes a turn: with the limit of 4096, 585 turns give 4095, so one more makes 4102,
  // and the final "f" 4103. Its single names stay short, so the total length alone is at fault.
  std::string longPath;
  while (longPath.size() <= maxPathBytes) longPath += "folder/";
  longPath += "f";
  Manifest withControlVersion = build({file("a")});
  withControlVersion.version = "0.3.0\x1b[2J";
  Manifest withControlApp = build({file("a")});
  withControlApp.app = "Quill\amoor.app";
  Manifest withC1App = build({file("a")});
  // The two bytes are UTF-8 for U+009B, a control character outside ASCII. Neither byte is below
  // 0x20, so a check for low bytes alone would let it through.
  withC1App.app = "Quill\xc2\x9bmoor.app";
  Manifest withNegativeLauncher = build({});
  withNegativeLauncher.launcher = LauncherInfo{2, digest, -1};
  // This is 2^62: each file's size fits, but two of them make 2^63, one more than a signed 64-bit
  // count holds.
  const std::int64_t huge = std::numeric_limits<std::int64_t>::max() / 2 + 1;

  struct Case {
    Manifest manifest;
    const char* message;
  };
  // A path listed twice is reported at its second place, and faults come in list order. The chunk
  // sums must be compared without overflowing: after 8 of 10 bytes, the largest 64-bit count is
  // simply more than the 2 left. The pairs 10 and 0, and -5 and 10, add up correctly, so just the
  // check of each chunk's own size can refuse them.
  const std::vector<Case> cases = {
      {build({file("a", -1)}), "ManifestFile at files[0]: key \"s\" is negative: -1"},
      {build({file("a", huge), file("b", huge)}), "add up to more than a 64-bit count"},
      {build({file("a"), file("b"), file("a")}), "ManifestFile at files[2]: path \"a\" is listed twice"},
      {build({file("a"), file("a"), file("b")}), "ManifestFile at files[1]: path \"a\" is listed twice"},
      // The first fault in list order: "c" is met again before "b" is.
      {build({file("c"), file("b"), file("c"), file("b")}), "ManifestFile at files[2]: path \"c\" is listed twice"},
      {build({file("b"), file("a\x1b"), file("b")}), "ManifestFile at files[1]: key \"p\" holds a control character"},
      {build({file("a"), file("a/b")}), "path \"a/b\" lies inside the file \"a\""},
      {build({file("x/a/b/c"), file("x/a")}), "path \"x/a/b/c\" lies inside the file \"x/a\""},
      {build({file(longName)}), "has a name longer than 255 bytes"},
      {build({file("ok/" + longName + "/x")}), "has a name longer than 255 bytes"},
      {build({file(longPath)}), "key \"p\" is longer than 4096 bytes"},
      {build({file("a\x1b]0;pwned\x07")}), "key \"p\" holds a control character: \"a\\x1b]0;pwned\\x07\""},
      {withControlVersion, "Manifest: key \"version\" holds a control character"},
      {withControlApp, "Manifest: key \"app\" holds a control character"},
      {withC1App, "Manifest: key \"app\" holds a control character"},
      {withNegativeLauncher, "key \"s\" is negative"},
      {build({file("big", 10, std::vector<Chunk>{{digest, 4}, {digest, 5}})}),
       "its chunks add up to 9, not its size 10"},
      {build({file("big", 10, std::vector<Chunk>{{digest, 6}, {digest, 6}})}),
       "its chunks add up to more than its size 10"},
      {build({file("big", 10, std::vector<Chunk>{{digest, 8}, {digest, std::numeric_limits<std::int64_t>::max()}})}),
       "its chunks add up to more than its size 10"},
      {build({file("big", 10, std::vector<Chunk>{{digest, 10}, {digest, 0}})}), "chunk c[1] has size 0"},
      {build({file("big", 5, std::vector<Chunk>{{digest, -5}, {digest, 10}})}), "chunk c[0] has size -5"},
  };
  for (const auto& testCase : cases) {
    try {
      checkManifestRules(testCase.manifest);
      // This failure is not fatal, so the remaining cases still run; the message tells which one
      // was accepted.
      ADD_FAILURE() << "accepted: " << testCase.message;
    } catch (const FormatError& error) {
      EXPECT_THAT(error.what(), HasSubstr(testCase.message));
    }
  }
}

// What a POSIX disk holds as it stands and a Windows one does not: refused under
// Windows' rules alone, in the form of any other fault of a path.
TEST(ManifestRules, WindowsRulesRefuseWhatAPosixDiskHolds) {
  Manifest deviceApp = build({file("a")});
  deviceApp.app = "CON.app";
  struct Case {
    Manifest manifest;
    const char* message;
  };
  // Clashes are found name by name along the path, ignoring case beyond ASCII too: "Data/x" and
  // "data/y" differ as files but would share one folder. A device is recognised by the part before
  // the dot, in a folder's name as well as a file's.
  const std::vector<Case> cases = {
      {build({file("A.TXT"), file("a.txt")}),
       R"(ManifestFile at files[1]: path "a.txt" clashes on Windows with "A.TXT" at files[0]: Windows takes "a.txt" and "A.TXT" for one name)"},
      {build({file("Data/x"), file("b"), file("data/y")}),
       R"(ManifestFile at files[2]: path "data/y" clashes on Windows with "Data/x" at files[0]: Windows takes "data" and "Data" for one name)"},
      {build({file("Карта.dat"), file("карта.dat")}),
       R"(ManifestFile at files[1]: path "карта.dat" clashes on Windows with "Карта.dat" at files[0]: Windows takes "карта.dat" and "Карта.dat" for one name)"},
      {build({file("a"), file("nul.txt")}),
       R"(ManifestFile at files[1]: key "p" names the Windows device "nul": "nul.txt")"},
      {build({file("x/Com1.dat/y")}),
       R"(ManifestFile at files[0]: key "p" names the Windows device "Com1": "x/Com1.dat/y")"},
      {build({file("readme:stream")}),
       R"(ManifestFile at files[0]: key "p" holds ":", which names an alternate data stream on Windows: "readme:stream")"},
      {build({file("what?")}),
       R"(ManifestFile at files[0]: key "p" holds "?", which Windows does not allow in a name: "what?")"},
      {build({file("a.txt.")}),
       R"(ManifestFile at files[0]: key "p" has a name ending in a dot or a space, which Windows drops: "a.txt.")"},
      // A bad name is met before a clash, wherever it stands.
      {build({file("A"), file("a"), file("z|")}), R"(ManifestFile at files[2]: key "p" holds "|")"},
      {deviceApp, R"(Manifest: key "app" names the Windows device "CON": "CON.app")"},
  };
  for (const auto& testCase : cases) {
    // Passing under the default and under POSIX shows that the Windows rules alone cause the
    // refusal below.
    EXPECT_NO_THROW(checkManifestRules(testCase.manifest)) << testCase.message;
    EXPECT_NO_THROW(checkManifestRules(testCase.manifest, FileNameRules::posix)) << testCase.message;
    try {
      checkManifestRules(testCase.manifest, FileNameRules::windows);
      ADD_FAILURE() << "accepted: " << testCase.message;
    } catch (const FormatError& error) {
      EXPECT_THAT(error.what(), HasSubstr(testCase.message));
    }
  }
  // A build Windows holds passes both; the rules of POSIX come first under either.
  const Manifest good = build({file("Contents/MacOS/Quillmoor"), file("a.txt"), file("b/A.txt"), file(".hidden"),
                               file("console.log"), file("COM10"), file("Data/x"), file("Data/y")});
  // Near misses: "a.txt" and "b/A.txt" are in different folders, "console.log" merely begins like
  // a device, "COM10" has a digit too many, and ".hidden" starts with a dot instead of ending in
  // one.
  EXPECT_NO_THROW(checkManifestRules(good, FileNameRules::windows));
  try {
    // Both faults are present, a negative size and the clash of "a" with "A"; the size has to be
    // the one reported.
    checkManifestRules(build({file("a", -1), file("A")}), FileNameRules::windows);
    ADD_FAILURE() << "accepted";
  } catch (const FormatError& error) {
    EXPECT_THAT(error.what(), HasSubstr("key \"s\" is negative"));
  }
}

TEST(ManifestRules, DecodingAppliesTheNameRulesAsked) {
  // Two names that differ in case alone: a round trip through JSON must return them unchanged
  // unless Windows rules are asked for.
  const Manifest twoCases = build({file("Readme.txt"), file("README.TXT")});
  const std::string json = encodeManifest(twoCases);
  EXPECT_EQ(decodeManifest(json), twoCases);
  EXPECT_EQ(decodeManifest(json, FileNameRules::posix), twoCases);
  EXPECT_THROW(decodeManifest(json, FileNameRules::windows), FormatError);
}

TEST(ManifestRules, DecodingAppliesThem) {
  const std::string json = R"({"app":"Q.app","build":1,"files":[{"p":"a","s":-3,"h":")" + digest +
                           R"("}],"version":"1"})";
  // The text is well-formed JSON, so the refusal has to come after parsing, from the size of -3.
  EXPECT_THROW(decodeManifest(json), FormatError);
}

}  // namespace
}  // namespace quill
