#include <gmock/gmock.h>

#include <functional>

#include "formats/decode.h"
#include "formats/encode.h"
#include "formats/recorded_build.h"

namespace quill {
namespace {

const std::string digestA(64, 'a');
const std::string digestB(64, 'b');

Manifest sampleManifest() {
  Manifest manifest{"0.3.0",
                    12,
                    2,
                    "Quillmoor.app",
                    1,
                    {ManifestFile{"big", 5, digestA, true, std::vector<Chunk>{{digestB, 2}, {digestA, 3}}},
                     ManifestFile{"a", 0, digestB, std::nullopt, std::nullopt}},
                    LauncherInfo{2, digestA, 99}};
  manifest.expires = 1'803'902'400;
  return manifest;
}

// A source that hands the text on in pieces of `piece` bytes.
JsonReader::Source piecesOf(const std::string& text, std::size_t piece, std::size_t& at) {
  return [&text, piece, &at](std::span<char> into) {
    const std::size_t count = std::min({piece, into.size(), text.size() - at});
    std::copy_n(text.data() + at, count, into.data());
    at += count;
    return count;
  };
}

TEST(RecordedBuild, ReadsWhatAFullReadReadsButTheFiles) {
  InstalledState state{sampleManifest(), {{"a", Stamp{digestB, 0, 1.5}}, {"big", Stamp{digestA, 5, 2.25}}}, 14};
  const std::string text = encodeInstalledState(state);
  std::size_t at = 0;
  const RecordedBuild recorded = decodeRecordedBuild(piecesOf(text, 7, at), text.size());
  EXPECT_EQ(recorded, recordedBuildOf(state.manifest, 14));
  EXPECT_TRUE(recorded.head.files.empty());
  EXPECT_TRUE(namesManifest(recorded, state.manifest));
  at = 0;
  // Stamps are kept only for the files asked for, whatever order those are listed in.
  const std::vector<ManifestFile> files{{"zz", 1, digestA, std::nullopt, std::nullopt},
                                        {"a", 1, digestA, std::nullopt, std::nullopt}};
  const FileStamps stamps = decodeRecordedStamps(files, piecesOf(text, 5, at), text.size());
  EXPECT_EQ(stamps.size(), 1u);
  EXPECT_EQ(stamps.find(files[0]), nullptr);
  ASSERT_NE(stamps.find(files[1]), nullptr);
  EXPECT_EQ(*stamps.find(files[1]), state.stamps.at("a"));

  // A record with a malformed stamp is refused as a whole, as a full read refuses it.
  std::string spoiled = text;
  spoiled.replace(spoiled.find("\"s\":5}"), 6, "\"s\":\"5\"}");
  EXPECT_THROW(decodeInstalledState(spoiled), FormatError);
  at = 0;
  EXPECT_THROW(decodeRecordedBuild(piecesOf(spoiled, 64, at), spoiled.size()), FormatError);
}

TEST(RecordedBuild, NamesOnlyTheVeryManifestItWasMadeFrom) {
  const Manifest manifest = sampleManifest();
  const RecordedBuild recorded = recordedBuildOf(manifest, std::nullopt);
  const std::vector<std::pair<const char*, std::function<void(Manifest&)>>> changes = {
      {"a path", [](Manifest& m) { m.files[1].p = "b"; }},
      {"a size", [](Manifest& m) { m.files[1].s = 1; }},
      {"a digest in capitals", [](Manifest& m) { m.files[1].h = Digest(std::string(64, 'B')); }},
      {"the executable bit given as false", [](Manifest& m) { m.files[1].x = false; }},
      {"an empty chunk list", [](Manifest& m) { m.files[1].c.emplace(); }},
      {"a chunk's size", [](Manifest& m) { m.files[0].c->at(1).s = 4; }},
      {"a chunk moved to the other file's place",
       [](Manifest& m) { std::swap(m.files[0].c->at(0), m.files[0].c->at(1)); }},
      {"the files' order", [](Manifest& m) { std::swap(m.files[0], m.files[1]); }},
      {"a file less", [](Manifest& m) { m.files.pop_back(); }},
      {"the version", [](Manifest& m) { m.version = "0.3.1"; }},
      {"the launcher", [](Manifest& m) { m.launcher->v = 3; }},
      {"the expiry", [](Manifest& m) { m.expires = 1; }},
      {"the rollback mark", [](Manifest& m) { m.rollback = true; }},
  };
  for (const auto& [name, change] : changes) {
    Manifest other = manifest;
    change(other);
    EXPECT_FALSE(namesManifest(recorded, other)) << name;
  }
  EXPECT_TRUE(namesManifest(recorded, Manifest(manifest)));
}

}  // namespace
}  // namespace quill
