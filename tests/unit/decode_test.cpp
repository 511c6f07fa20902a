/*
 * Checks how JSON text becomes a Manifest or an InstalledState, and which text is refused with a
 * FormatError. Small helpers wrap one file record in an otherwise valid manifest, so a test can
 * spoil a single field and know that the refusal comes from it. The error tests also look at the
 * message, which must lead to the record and the key at fault.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "formats/decode.h"

namespace quill {
namespace {

using ::testing::HasSubstr;

// A digest must be 64 hexadecimal characters, and both letters are hexadecimal digits, so these
// pass the format check without being the digest of real content.
const std::string digestA(64, 'a');
const std::string digestB(64, 'b');

// A manifest with one file whose fields the test fills in.
std::string manifestWithFile(const std::string& fileJson, const std::string& app = "\"Quillmoor.app\"") {
  // The app argument is pasted in as raw JSON, so it must bring its own quotes.
  return R"({"version":"0.3.0","build":12,"app":)" + app + R"(,"files":[)" + fileJson + "]}";
}

std::string fileWithPath(const std::string& path) {
  // The path is pasted in unescaped. A caller who wants a backslash or a NUL in the decoded path
  // has to pass the JSON escape for it.
  return R"({"p":")" + path + R"(","s":1,"h":")" + digestA + R"("})";
}

TEST(DecodeManifest, FullManifest) {
  const std::string json = R"({"version":"0.3.0","build":12,"protocol":2,"app":"Quillmoor.app","min_launcher":1,
    "files":[{"p":"Contents/MacOS/Quillmoor","s":10,"h":")" +
                           digestA + R"(","x":true},
             {"p":"data.bin","s":9000000,"h":")" +
                           digestB + R"(","c":[{"h":")" + digestA + R"(","s":9000000}]}],
    "launcher":{"v":2,"h":")" +
                           digestB + R"(","s":5}})";
  const Manifest manifest = decodeManifest(json);
  EXPECT_EQ(manifest.version, "0.3.0");
  EXPECT_EQ(manifest.build, 12);
  EXPECT_EQ(manifest.protocolVersion, 2);
  EXPECT_EQ(manifest.min_launcher, 1);
  ASSERT_EQ(manifest.files.size(), 2u);
  EXPECT_EQ(manifest.files[0], (ManifestFile{"Contents/MacOS/Quillmoor", 10, digestA, true, std::nullopt}));
  EXPECT_TRUE(manifest.files[1].chunked());
  // The chunk carries its own digest and size, separate from those of the file. Here its size
  // equals that of the file, as it is the only chunk.
  EXPECT_EQ(manifest.files[1].c->at(0), (Chunk{digestA, 9000000}));
  EXPECT_EQ(manifest.launcher, (LauncherInfo{2, digestB, 5}));
}

// A key that is absent and a key set to null must decode alike, so both manifests go through the
// same checks.
TEST(DecodeManifest, OptionalKeysAbsentOrNull) {
  const Manifest minimal = decodeManifest(manifestWithFile(fileWithPath("a")));
  const Manifest nulls = decodeManifest(
      R"({"version":"1","build":1,"app":"","protocol":null,"min_launcher":null,"launcher":null,"files":[)"
      R"({"p":"a","s":1,"h":")" +
      digestA + R"(","x":null,"c":null}]})");
  for (const Manifest& manifest : {minimal, nulls}) {
    EXPECT_FALSE(manifest.protocolVersion);
    EXPECT_FALSE(manifest.min_launcher);
    EXPECT_FALSE(manifest.launcher);
    EXPECT_FALSE(manifest.files.at(0).x);
    EXPECT_FALSE(manifest.files.at(0).c);
    EXPECT_FALSE(manifest.files.at(0).executable());
  }
}

TEST(DecodeManifest, AcceptsWhatTheRulesAllow) {
  // Unknown keys at every level, an empty chunk list, an empty file list, whole numbers
  // written with a fraction, upper-case digests (they decode, and simply never match).
  const std::string json = R"({"version":"1","build":7.0,"app":"A.app","extra":[1],"files":[)"
                           R"({"p":"a b/ü.txt","s":1e3,"h":")" +
                           std::string(64, 'F') + R"(","c":[],"what":{}}]})";
  const Manifest manifest = decodeManifest(json);
  // The number is judged by its value and not by its spelling: 7.0 is the whole number 7, and 1e3
  // below is 1000. The 7.5 in the refusal test has a fraction and fails.
  EXPECT_EQ(manifest.build, 7);
  EXPECT_EQ(manifest.files.at(0).s, 1000);
  // An empty chunk list is accepted, but the file does not count as chunked.
  EXPECT_FALSE(manifest.files.at(0).chunked());
  EXPECT_TRUE(decodeManifest(R"({"version":"1","build":1,"app":"","files":[]})").files.empty());
}

struct BadManifest {
  const char* name;
  std::string json;
  const char* message;  // what the error must say
};

TEST(DecodeManifest, RefusesWithTheRecordAndKeyAtFault) {
  // A valid chunk is placed before the bad one, so the expected place files[0].c[1] proves that
  // the index is counted and not fixed at 0.
  const std::string chunkOk = R"({"h":")" + digestA + R"(","s":1})";
  // The build that is too large is 2^63, one more than a signed 64-bit integer can hold, and it
  // must be reported as out of range instead of wrapping round. The messages for nested records
  // give the type and the place, as in "Chunk at files[0].c[1]".
  const std::vector<BadManifest> cases = {
      {"not JSON", "{", "the manifest is not valid JSON"},
      {"not an object", "[]", "Manifest must be a JSON object"},
      {"no files", R"({"version":"1","build":1,"app":""})", R"(Manifest: key "files" is missing or null)"},
      {"build as text", R"({"version":"1","build":"7","app":"","files":[]})",
       R"(Manifest: key "build" must be a whole number)"},
      {"build with a fraction", R"({"version":"1","build":7.5,"app":"","files":[]})",
       R"(key "build" must be a whole number)"},
      {"build too large", R"({"version":"1","build":9223372036854775808,"app":"","files":[]})",
       R"(key "build" is out of range)"},
      {"version null", R"({"version":null,"build":1,"app":"","files":[]})", R"(key "version" is missing or null)"},
      {"size as text", manifestWithFile(R"({"p":"a","s":"1","h":")" + digestA + R"("})"),
       R"(ManifestFile at files[0]: key "s" must be a whole number)"},
      {"x as number", manifestWithFile(R"({"p":"a","s":1,"h":")" + digestA + R"(","x":1})"),
       R"(key "x" must be true or false)"},
      {"c not a list", manifestWithFile(R"({"p":"a","s":1,"h":")" + digestA + R"(","c":{}})"),
       R"(key "c" must be a list)"},
      {"bad chunk",
       manifestWithFile(R"({"p":"a","s":1,"h":")" + digestA + R"(","c":[)" + chunkOk + R"(,{"h":")" + digestA +
                        R"("}]})"),
       R"(Chunk at files[0].c[1]: key "s" is missing or null)"},
      {"file not an object", manifestWithFile("3"), "ManifestFile at files[0] must be a JSON object"},
      {"launcher without v",
       R"({"version":"1","build":1,"app":"","files":[],"launcher":{"h":")" + digestA + R"(","s":1}})",
       R"(LauncherInfo at launcher: key "v" is missing or null)"},
      {"expiry in another form", R"({"version":"1","build":1,"app":"","files":[],"expires":"2027-03-01 12:00:00"})",
       R"(Manifest: key "expires" is not a UTC time written as YYYY-MM-DDTHH:MM:SSZ: "2027-03-01 12:00:00")"},
      {"expiry as a number", R"({"version":"1","build":1,"app":"","files":[],"expires":1803902400})",
       R"(Manifest: key "expires" must be a string)"},
  };
  for (const auto& testCase : cases) {
    try {
      // The result is dropped, as only the exception matters. A row that decodes is reported by
      // name and the remaining rows still run.
      decodeManifest(testCase.json);
      ADD_FAILURE() << testCase.name << ": decoded";
    } catch (const FormatError& error) {
      EXPECT_THAT(error.what(), HasSubstr(testCase.message)) << testCase.name;
    }
  }
}

TEST(DecodeManifest, RefusesPathsThatAreNotNormalAndRelative) {
  for (const std::string path :
       {"", "/etc/passwd", "a/", "a//b", "./a", "a/./b", "..", "../a", "a/../../b", "a\\\\b", "a\\u0000b"}) {
    EXPECT_THROW(decodeManifest(manifestWithFile(fileWithPath(path))), FormatError) << path;
  }
  // Dots are refused only when "." or ".." is a whole component, so "...", "..a" and ".hidden" are
  // ordinary names.
  for (const std::string path : {"a", "Contents/MacOS/Quillmoor", "a/b.c/d", "...", "..a", ".hidden", "a b"}) {
    EXPECT_NO_THROW(decodeManifest(manifestWithFile(fileWithPath(path)))) << path;
  }
}

TEST(DecodeManifest, RefusesApplicationNamesThatAreNotOneComponent) {
  for (const std::string app : {R"("a/b")", R"("/")", R"(".")", R"("..")", R"("x\u0000")"}) {
    EXPECT_THROW(decodeManifest(manifestWithFile(fileWithPath("a"), app)), FormatError) << app;
  }
  // The empty name is the exception: it has no component at all and is still accepted.
  EXPECT_EQ(decodeManifest(manifestWithFile(fileWithPath("a"), R"("")")).app, "");
}

TEST(DecodeManifest, RefusesDigestsThatAreNotSixtyFourHexCharacters) {
  // The lengths 63 and 65 lie on either side of the right one, and the third text has the right
  // length with one letter, g, outside the hexadecimal digits.
  const std::vector<std::string> bad = {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g",
                                        "../../../../etc/passwd", ""};
  for (const std::string& digest : bad) {
    const std::string file = R"({"p":"a","s":1,"h":")" + digest + R"("})";
    EXPECT_THROW(decodeManifest(manifestWithFile(file)), FormatError) << "file " << digest;
    // The file's own digest is valid here, so the refusal can come only from the chunk. The
    // launcher text below likewise has an empty file list.
    const std::string chunk = R"({"p":"a","s":1,"h":")" + digestA + R"(","c":[{"h":")" + digest + R"(","s":1}]})";
    EXPECT_THROW(decodeManifest(manifestWithFile(chunk)), FormatError) << "chunk " << digest;
    const std::string launcher = R"({"version":"1","build":1,"app":"","files":[],"launcher":{"v":2,"s":1,"h":")" +
                                 digest + R"("}})";
    EXPECT_THROW(decodeManifest(launcher), FormatError) << "launcher " << digest;
  }
}

TEST(DecodeInstalledState, StampsAndTheirErrors) {
  const std::string manifest = manifestWithFile(fileWithPath("a"));
  const InstalledState state = decodeInstalledState(R"({"manifest":)" + manifest + R"(,"stamps":{"a":{"h":")" +
                                                    digestA + R"(","s":1,"m":1700000000}}})");
  EXPECT_EQ(state.stamps.at("a"), (Stamp{digestA, 1, 1700000000.0}));

  // A stamp naming no digest vouches for nothing; the rest of the record stands.
  const InstalledState odd = decodeInstalledState(R"({"manifest":)" + manifest +
                                                  R"(,"stamps":{"a":{"h":"x","s":1,"m":1.5},"b":{"h":")" + digestB +
                                                  R"(","s":2,"m":2.5}}})");
  // A malformed digest costs only its own stamp, and "b" survives beside it. A missing "stamps"
  // key, by contrast, refuses the whole record, as the next check shows.
  EXPECT_FALSE(odd.stamps.contains("a"));
  EXPECT_EQ(odd.stamps.at("b"), (Stamp{digestB, 2, 2.5}));

  EXPECT_THROW(decodeInstalledState(R"({"manifest":)" + manifest + "}"), FormatError);
  EXPECT_THROW(decodeInstalledState(""), FormatError);
  try {
    // This stamp has the same bad digest that was skipped above, but a time of the wrong type
    // still refuses the record. The type error wins over the skipping.
    decodeInstalledState(R"({"manifest":)" + manifest + R"(,"stamps":{"a":{"h":"x","s":1,"m":"soon"}}})");
    ADD_FAILURE() << "decoded";
  } catch (const FormatError& error) {
    EXPECT_THAT(error.what(), HasSubstr(R"(Stamp at stamps["a"]: key "m" must be a number)"));
  }
  try {
    // The manifest also lacks its "files" key, yet the error must name "app", so the name has to
    // be checked before the missing list is reported.
    decodeInstalledState(R"({"manifest":{"version":"1","build":1,"app":".."},"stamps":{}})");
    ADD_FAILURE() << "decoded";
  } catch (const FormatError& error) {
    EXPECT_THAT(error.what(), HasSubstr(R"(Manifest at manifest: key "app")"));
  }
}

}  // namespace
}  // namespace quill
