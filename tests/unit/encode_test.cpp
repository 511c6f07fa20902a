/*
 * Fixes the JSON text that encodeInstalledState and encodeManifest write, and checks that
 * decodeInstalledState and decodeManifest read it back. Literal texts pin the order of keys, the
 * form of numbers and what is left out; round trips cover names that need escaping and times down
 * to their last bit. Most tests start from fullState() and change what they are about.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "formats/decode.h"
#include "formats/encode.h"

namespace quill {
namespace {

const std::string digestA(64, 'a');
const std::string digestB(64, 'b');

// Lists "b" before "a", and gives only "b" the optional fields, so one text shows both ordering
// and omission. The fraction .25 is exact in binary, which keeps the expected decimal text short.
InstalledState fullState() {
  InstalledState state;
  state.manifest = Manifest{"0.3.0",
                            12,
                            2,
                            "Quillmoor.app",
                            1,
                            {ManifestFile{"b", 5, digestA, true, std::vector<Chunk>{{digestB, 5}}},
                             ManifestFile{"a", 0, digestB, std::nullopt, std::nullopt}},
                            LauncherInfo{2, digestA, 99}};
  state.stamps = {{"b", Stamp{digestA, 5, 1700000000.25}}, {"a", Stamp{digestB, 0, 0}}};
  return state;
}

// Object keys are sorted, but the files array keeps the manifest's order: "b" stays first there,
// while in the stamps, an object keyed by path, "a" comes first. A time of zero is written 0.0,
// not 0.
TEST(EncodeInstalledState, CompactWithSortedKeys) {
  const std::string expected = R"({"manifest":{"app":"Quillmoor.app","build":12,"files":[)"
                               R"({"c":[{"h":")" +
                               digestB + R"(","s":5}],"h":")" + digestA +
                               R"(","p":"b","s":5,"x":true},)"
                               R"({"h":")" +
                               digestB +
                               R"(","p":"a","s":0}],)"
                               R"("launcher":{"h":")" +
                               digestA +
                               R"(","s":99,"v":2},"min_launcher":1,"protocol":2,"version":"0.3.0"},)"
                               R"("stamps":{"a":{"h":")" +
                               digestB + R"(","m":0.0,"s":0},"b":{"h":")" + digestA + R"(","m":1700000000.25,"s":5}}})";
  EXPECT_EQ(encodeInstalledState(fullState()), expected);
}

TEST(EncodeInstalledState, FromATableOfTheManifestsFilesTheSameBytesInPieces) {
  // The manifest lists "b" before "a": the stamps still come sorted by path.
  const InstalledState state = fullState();
  FileStamps stamps(state.manifest.files);
  for (const ManifestFile& file : state.manifest.files) stamps.set(file, state.stamps.at(file.p));
  std::string written;
  // Where the pieces are divided is left open; only their concatenation has to equal the text from
  // the other overload.
  encodeInstalledState(state.manifest, stamps, state.highestBuild, [&](std::string_view piece) { written += piece; });
  EXPECT_EQ(written, encodeInstalledState(state));
}

// Optional fields without a value vanish instead of becoming null, whereas an empty app name and
// an empty file list are still written.
TEST(EncodeInstalledState, AbsentOptionalsAreLeftOut) {
  InstalledState state;
  state.manifest = Manifest{"1", 1, std::nullopt, "", std::nullopt, {}, std::nullopt};
  EXPECT_EQ(encodeInstalledState(state), R"({"manifest":{"app":"","build":1,"files":[],"version":"1"},"stamps":{}})");
}

TEST(EncodeInstalledState, TheRollbackMarkAndTheHighestBuildReadBack) {
  InstalledState state;
  state.manifest = Manifest{"1", 11, std::nullopt, "", std::nullopt, {}, std::nullopt};
  state.manifest.rollback = true;
  // Higher than the manifest's build 11, as after going back from 12. In fullState(), where it is
  // not set, the key is absent from the text.
  state.highestBuild = 12;
  const std::string text = encodeInstalledState(state);
  EXPECT_EQ(
      text,
      R"({"highest_build":12,"manifest":{"app":"","build":11,"files":[],"rollback":true,"version":"1"},"stamps":{}})");
  EXPECT_EQ(decodeInstalledState(text), state);
  EXPECT_EQ(decodeManifest(encodeManifest(state.manifest)).rollback, true);
}

TEST(EncodeManifest, TheExpiryIsWrittenAsUtcTextInItsPlace) {
  Manifest manifest{"1", 11, std::nullopt, "", std::nullopt, {}, std::nullopt};
  // Seconds since 1970: 20,878 days of 86,400 seconds reach 1 March 2027, and the remaining 43,200
  // are the twelve hours.
  manifest.expires = 1'803'902'400;
  const std::string text = encodeManifest(manifest);
  EXPECT_EQ(text, R"({"app":"","build":11,"expires":"2027-03-01T12:00:00Z","files":[],"version":"1"})");
  EXPECT_EQ(decodeManifest(text), manifest);
}

TEST(EncodeInstalledState, ReadsBackEqualIncludingEveryTimeBitForBit) {
  InstalledState state = fullState();
  // Values that a careless number format would damage: a negative zero, whole numbers that must
  // stay floating point, the smallest and largest doubles, 2 to the 64th, and a neighbour of .5
  // that differs only in its last bit.
  const std::vector<double> times = {0.0,
                                     -0.0,
                                     1700000000.123456789,
                                     1700000000.0,
                                     0.1,
                                     -12.5,
                                     5e-324,
                                     1e300,
                                     std::ldexp(1.0, 64),
                                     std::nextafter(1700000000.5, 2e9),
                                     std::numeric_limits<double>::max()};
  for (std::size_t i = 0; i < times.size(); ++i) state.stamps["t" + std::to_string(i)] = Stamp{digestA, 1, times[i]};
  // Names that need escaping survive too.
  state.stamps[std::string("quote\" back\\ tab\t nul") + '\0' + " ü 🎮"] = Stamp{digestB, 2, 3.5};

  const InstalledState back = decodeInstalledState(encodeInstalledState(state));
  EXPECT_EQ(back, state);
  // Equality alone would miss a lost sign, since 0.0 == -0.0, so the bit patterns are compared as
  // well.
  for (std::size_t i = 0; i < times.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back.stamps.at("t" + std::to_string(i)).m),
              std::bit_cast<std::uint64_t>(times[i]))
        << times[i];
  }
}

TEST(EncodeManifest, ReadsBackEqual) {
  const Manifest manifest = fullState().manifest;
  const std::string json = encodeManifest(manifest);
  // This shows compact output only because no string in fullState() contains a space.
  EXPECT_EQ(json.find(' '), std::string::npos);
  EXPECT_EQ(decodeManifest(json), manifest);
}

TEST(EncodeInstalledState, RefusesATimeThatIsNotFinite) {
  // JSON has no number for infinity or NaN, so encoding has to fail instead of writing text that
  // could not be read back.
  for (const double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    InstalledState state = fullState();
    state.stamps["a"].m = bad;
    EXPECT_THROW(encodeInstalledState(state), FormatError);
  }
}

}  // namespace
}  // namespace quill
