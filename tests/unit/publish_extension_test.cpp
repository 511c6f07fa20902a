// Publishing with the store's extension: what the publisher writes, and what verify,
// prune and resign make of it.
#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "chunking/cdc.h"
#include "formats/decode.h"
#include "formats/encode.h"
#include "formats/store_extension.h"
#include "formats/zstd_frame.h"
#include "platform/file_io.h"
#include "publish/prune.h"
#include "publish/publisher.h"
#include "publish/store_check.h"
#include "publish/store_history.h"
#include "support/published_build.h"
#include "support/store_extension_checks.h"
#include "support/temp_dir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using testing::expectProblemsOfEach;
using testing::extensionIn;
using ::testing::HasSubstr;
using testing::piecesOf;
using testing::rewriteExtension;
using Bytes = std::vector<std::uint8_t>;

// Text that zstd shrinks to far less than 7/8 of it, different for each seed.
std::string wordy(std::size_t size, std::uint64_t seed) {
  static constexpr std::string_view words[] = {"quill ", "moor ", "launcher\n", "chunk ", "pack ", "store "};
  std::string text;
  // The word depends on i alone, so seeds one apart give the same sequence shifted by one word.
  // Seed 0 starts with "quill " (i = 0) and "chunk " (i = 1: 2654435761 >> 7 is 20737779, which
  // leaves 3 when divided by 6), and seed 1 starts at that "chunk ".
  for (std::uint64_t i = seed; text.size() < size; ++i) text += words[(i * 2654435761u >> 7) % 6];
  // The loop stops at or past the size, so the last word may have to be cut to give exactly the
  // size asked for.
  text.resize(size);
  return text;
}

// For 3000 bytes this is 2700 of noise and 300 zeros. Even if the zeros cost nothing, 2700 * 8 =
// 21600 is above 3000 * 7 = 21000, so a frame that cannot shrink the noise misses the threshold in
// saves().
std::string nearlyNoise(std::size_t size, std::uint64_t seed) {
  return testing::randomText(size - size / 10, seed) + std::string(size / 10, '\0');
}

Bytes bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Each test gets a fresh app bundle on disk, with the same bytes kept in `contents` by path. The
// tests work out what the packs and copies should hold from `contents` and the manifest, so the
// two must stay in step. The store does not exist in the fixture until a test publishes.
class PublishExtension : public ::testing::Test {
 protected:
  PublishExtension() {
    file("Contents/MacOS/Quillmoor", "#!/bin/sh\n");
    fs::permissions(app / "Contents/MacOS/Quillmoor", fs::perms(0755));
    // Numbering from 10 keeps the names at two digits, so sorting by name and by number agree. At
    // 3000 bytes each, three such files pass the 8192 bytes of a pack: 6000 is still short, 9000
    // closes it.
    for (int i = 0; i < 12; ++i) file("Contents/Resources/a/t" + std::to_string(10 + i) + ".txt", wordy(3000, i));
    // An empty file belongs to no pack, so a pack that reaches across it needs two runs.
    file("Contents/Resources/a/z.empty", "");
    // Noise with a tenth of zeros: zstd saves less than an eighth of it.
    for (int i = 0; i < 3; ++i) file("Contents/Resources/b/m" + std::to_string(i) + ".bin", nearlyNoise(3000, i));
    for (int i = 0; i < 6; ++i)
      file("Contents/Resources/b/n" + std::to_string(i) + ".bin", testing::randomText(3000, i));
    // Chunked: words first, then noise, so that some chunks pay for a copy and others not.
    file("Contents/Resources/c/big.bin", wordy(5'000'000, 1) + testing::randomText(4'000'000, 2));
    // 100,000 bytes is above the 65536 below which files are packed, so this file and the two
    // after it are judged one by one for a copy.
    file("Contents/Resources/c/medium.txt", wordy(100'000, 3));
    file("Contents/Resources/c/nearly.bin", nearlyNoise(100'000, 5));
    file("Contents/Resources/c/noise.bin", testing::randomText(100'000, 4));
    // Smaller than the other text files on purpose: the case with packBelow = 2500 packs these and
    // leaves the 3000-byte ones out.
    for (int i = 0; i < 3; ++i) file("Contents/Resources/d/x" + std::to_string(i) + ".txt", wordy(2000, 20 + i));
  }
  // Writes both the file and its expected bytes. Calling it again for a path replaces both, which
  // is how a test makes the next build differ.
  void file(const std::string& path, const std::string& content) {
    testing::writeFile(app / path, content);
    contents[path] = content;
  }
  // Returns a new request with default settings apart from the pack size, so a test can change its
  // own without affecting the next call. Build 11 gets version "1.11".
  PublishRequest request(std::int64_t build = 11) const {
    PublishRequest r;
    r.appDir = app;
    r.storeDir = store;
    r.version = "1." + std::to_string(build);
    r.build = build;
    r.extension.packSize = 8192;  // several packs of a few files each
    return r;
  }
  Bytes object(const Digest& name) const { return bytesOf(readFile(store / "files" / name.hex())); }

  // Has to be declared before `app` and `store`: members are initialised in order of declaration,
  // and both paths are built from it.
  testing::TempDir dir;
  fs::path app = dir / "Quillmoor.app";
  fs::path store = dir / "store";
  std::map<std::string, std::string> contents;
};

// States the publisher's threshold a second time, in whole numbers so that nothing is rounded. Of
// 3000 bytes a frame may take up to 2625, since 2625 * 8 = 3000 * 7 = 21000; that exact eighth
// still counts, and 2626 does not. Empty input never saves. Near the threshold the answer matches
// the publisher's only if both compress the same way.
bool saves(const std::string& bytes) {
  return !bytes.empty() && compressFrame(bytesOf(bytes), 3).size() * 8 <= bytes.size() * 7;
}

// The expected packs and copies are worked out here from the manifest, `contents` and saves(),
// then compared with what the extension says and with the stored objects themselves.
TEST_F(PublishExtension, CopiesWhereZstdSavesAnEighthAndSmallFilesPackedInOrder) {
  const PublishSummary summary = publish(request());
  const std::string text = readFile(store / "manifest.json");
  EXPECT_EQ(readFile(store / "builds/11.json"), text);
  const Manifest manifest = decodeManifest(text);
  const StoreExtension extension = extensionIn(store);
  EXPECT_EQ(storeExtensionFault(extension, manifest), std::nullopt);

  // The packs: every small file that is not empty, once, in the manifest's order, each
  // pack closed as soon as it held 8 KiB.
  std::vector<std::int64_t> packed;
  // Kept by digest because copies are keyed by digest too: the check of the copies below uses it
  // to tell which pieces are already in a pack.
  std::set<Digest> packedDigests;
  for (std::size_t p = 0; p < extension.packs.size(); ++p) {
    const Pack& pack = extension.packs[p];
    std::string bytes;
    for (const FileRun& run : pack.files) {
      // A run covers manifest indexes from `first` up to, but not including, `first + count`.
      for (std::int64_t i = run.first; i < run.first + run.count; ++i) {
        packed.push_back(i);
        packedDigests.insert(manifest.files[static_cast<std::size_t>(i)].h);
        bytes += contents.at(manifest.files[static_cast<std::size_t>(i)].p);
      }
    }
    // packed.back() is the last file of this pack, as the loop above has just added it.
    const std::int64_t lastFile = manifest.files[static_cast<std::size_t>(packed.back())].s;
    // The last pack takes whatever files remain and may be short, so the size limits apply to the
    // others alone. Together they say that the pack closed at the first file to reach 8192: 9000
    // bytes is enough, and without its last 3000 the pack held only 6000.
    if (p + 1 < extension.packs.size()) {
      EXPECT_GE(std::ssize(bytes), 8192) << "pack " << p;
      EXPECT_LT(std::ssize(bytes) - lastFile, 8192) << "pack " << p;
    }
    // Compressed exactly when that saves an eighth; either way the files end to end.
    EXPECT_EQ(pack.zstd, saves(bytes)) << "pack " << p;
    const Bytes stored = object(pack.h);
    // The size recorded is that of the stored object, so for a compressed pack it is the frame's
    // size and not the sum of its files.
    EXPECT_EQ(pack.s, std::ssize(stored));
    EXPECT_EQ(CDC::sha256(stored), pack.h.hex());
    // The raw bytes are wrapped in an optional to give both branches one type. A frame that fails
    // to decode gives an empty optional, which equals no bytes and so fails here.
    EXPECT_EQ(pack.zstd ? decodeFrame(stored, std::ssize(bytes)) : std::optional(stored), bytesOf(bytes))
        << "pack " << p;
  }
  std::vector<std::int64_t> small;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    // 65536 repeats the default of packBelow, which request() leaves alone; the two have to change
    // together.
    if (manifest.files[i].s > 0 && manifest.files[i].s < 65536) small.push_back(static_cast<std::int64_t>(i));
  }
  // Both lists hold manifest indexes, so one comparison covers a file left out, a file packed
  // twice and a wrong order.
  EXPECT_EQ(packed, small);
  EXPECT_GT(extension.packs.size(), 3u);
  // Both kinds of pack must occur, or the checks in the loop would have tried just one branch. The
  // verify test also relies on finding one of each in the same fixture.
  EXPECT_TRUE(std::any_of(extension.packs.begin(), extension.packs.end(), [](const Pack& p) { return p.zstd; }));
  EXPECT_TRUE(std::any_of(extension.packs.begin(), extension.packs.end(), [](const Pack& p) { return !p.zstd; }));

  // A copy of each other piece where zstd saves an eighth of it, decoding to the piece.
  std::int64_t saved = 0;
  for (const auto& [digest, bytes] : piecesOf(manifest, contents)) {
    const auto copy = extension.copies.find(digest);
    if (packedDigests.contains(digest)) {
      EXPECT_EQ(copy, extension.copies.end()) << "a packed file has no copy of its own";
      continue;
    }
    // Compares both ways: a piece that saves an eighth must have a copy, and one that does not
    // must have none.
    ASSERT_EQ(copy != extension.copies.end(), saves(bytes)) << bytes.size() << " bytes";
    if (copy == extension.copies.end()) continue;
    const Bytes frame = object(copy->second.h);
    EXPECT_EQ(copy->second.s, std::ssize(frame));
    EXPECT_EQ(CDC::sha256(frame), copy->second.h.hex());
    EXPECT_EQ(decodeFrame(frame, std::ssize(bytes)), bytesOf(bytes));
    saved += std::ssize(bytes) - copy->second.s;
  }
  EXPECT_GE(extension.copies.size(), 3u);  // medium.txt and the wordy chunks of big.bin
  const auto nearly = std::find_if(manifest.files.begin(), manifest.files.end(),
                                   [](const ManifestFile& f) { return f.p == "Contents/Resources/c/nearly.bin"; });
  // The frame is smaller than the file, yet above the 87,500 bytes that a copy of 100,000 may
  // take. This shows that merely shrinking is not enough for a copy.
  EXPECT_LT(compressFrame(bytesOf(contents.at(nearly->p)), 3).size(), static_cast<std::size_t>(nearly->s));
  EXPECT_FALSE(extension.copies.contains(nearly->h)) << "zstd saves it less than an eighth";

  ASSERT_TRUE(summary.extension);
  EXPECT_EQ(summary.extension->copies, std::ssize(extension.copies));
  EXPECT_EQ(summary.extension->copiesSave, saved);
  EXPECT_EQ(summary.extension->packs, std::ssize(extension.packs));
  EXPECT_EQ(summary.extension->packedFiles, std::ssize(small));

  // The same build again: the same extension, nothing written.
  const PublishSummary again = publish(request());
  EXPECT_EQ(again.newObjects, 0);
  EXPECT_FALSE(again.manifestChanged);
  EXPECT_EQ(readFile(store / "manifest.json"), text);
}

// Each case changes one setting of a fresh request, publishes into an empty store and looks at the
// resulting extension. The rules check and checkStore then run for all cases alike.
TEST_F(PublishExtension, EachSettingChangesOnlyWhatItNames) {
  struct Case {
    const char* name;
    std::function<void(ExtensionSettings&)> set;
    std::function<void(const StoreExtension&, const Manifest&)> expect;
  };
  // Also false for a path that the manifest does not have, so an EXPECT_FALSE on it means
  // something only for a file the fixture writes.
  const auto copyOf = [&](const StoreExtension& extension, const Manifest& manifest, const std::string& path) {
    for (const ManifestFile& file : manifest.files) {
      if (file.p == path) return extension.copies.contains(file.h);
    }
    return false;
  };
  const std::vector<Case> cases = {
      {"no compression: packs of the files as they are, no copies", [](ExtensionSettings& s) { s.compress = false; },
       [](const StoreExtension& extension, const Manifest&) {
         EXPECT_TRUE(extension.copies.empty());
         EXPECT_FALSE(extension.packs.empty());
         for (const Pack& pack : extension.packs) EXPECT_FALSE(pack.zstd);
       }},
      {"no packs: small files have copies of their own", [](ExtensionSettings& s) { s.packs = false; },
       [&](const StoreExtension& extension, const Manifest& manifest) {
         EXPECT_TRUE(extension.packs.empty());
         EXPECT_TRUE(copyOf(extension, manifest, "Contents/Resources/a/t10.txt"));
         // Noise, so being left out of a pack does not earn it a copy.
         EXPECT_FALSE(copyOf(extension, manifest, "Contents/Resources/b/n0.bin"));
       }},
      {"packs too small for two files are no packs: their files get copies",
       [](ExtensionSettings& s) { s.packSize = 1; },
       [&](const StoreExtension& extension, const Manifest& manifest) {
         // With a size of 1 any file fills a pack by itself, so no pack would hold two.
         EXPECT_TRUE(extension.packs.empty());
         EXPECT_TRUE(copyOf(extension, manifest, "Contents/Resources/d/x2.txt"));
       }},
      {"a lower threshold packs fewer files", [](ExtensionSettings& s) { s.packBelow = 2500; },
       [&](const StoreExtension& extension, const Manifest& manifest) {
         std::int64_t packed = 0;
         for (const Pack& pack : extension.packs) {
           for (const FileRun& run : pack.files) packed += run.count;
         }
         // The executable has 10 bytes and the files of d/ have 2000 each, all under 2500. The
         // files of a/ and b/ that are not empty have 3000, so they become pieces of their own.
         EXPECT_EQ(packed, 4);  // the executable and the three files of d/
         EXPECT_TRUE(copyOf(extension, manifest, "Contents/Resources/a/t10.txt"));
       }},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // Without this, objects and the manifest of the previous case would still be there when the
    // next one publishes.
    fs::remove_all(store);
    PublishRequest r = request();
    testCase.set(r.extension);
    const PublishSummary summary = publish(r);
    const StoreExtension extension = extensionIn(store);
    EXPECT_EQ(storeExtensionFault(extension, summary.manifest), std::nullopt);
    testCase.expect(extension, summary.manifest);
    EXPECT_TRUE(checkStore(store, std::nullopt, std::chrono::system_clock::now()).problems.empty());
  }
}

TEST_F(PublishExtension, WithNeitherTheStoreIsThePlainOne) {
  PublishRequest r = request();
  r.extension.compress = false;
  r.extension.packs = false;
  const PublishSummary summary = publish(r);
  EXPECT_FALSE(summary.extension);
  const std::string text = readFile(store / "manifest.json");
  EXPECT_EQ(text, encodeManifest(summary.manifest));
  // A plain search of the text, which works as long as no path in the fixture contains the word.
  EXPECT_EQ(text.find("extension"), std::string::npos);
  std::set<std::string> stored;
  for (const auto& entry : fs::directory_iterator(store / "files")) stored.insert(entry.path().filename().string());
  std::set<std::string> plain;
  for (const auto& [digest, size] : objectsOf(summary.manifest)) plain.insert(digest);
  // Equal sets mean that no object is missing and that no pack or copy was left in the store.
  EXPECT_EQ(stored, plain);
  EXPECT_EQ(summary.newObjects, std::ssize(plain));
}

// Stores `bytes` as an object under its digest; its name and size.
StoredCopy putObject(const fs::path& store, const std::string& bytes) {
  // The name is the true digest of the bytes, so an object planted this way passes a check of its
  // digest. Verify has to look at what the object holds to find the fault.
  const StoredCopy object{Digest(CDC::sha256(testing::bytesOf(bytes))), std::ssize(bytes)};
  testing::writeFile(store / "files" / object.h.hex(), bytes);
  return object;
}

std::string frameOf(const std::string& bytes) {
  const Bytes frame = compressFrame(testing::bytesOf(bytes), 3);
  return {frame.begin(), frame.end()};
}

// First the untouched store must pass, then each case makes one change and gives the text that the
// reported problem must have. Most changes leave sizes and digests consistent, so that decoding
// and comparing with the manifest's files has to catch them.
TEST_F(PublishExtension, VerifyDecodesEveryExtensionObject) {
  const Manifest manifest = publish(request()).manifest;
  const StoreExtension extension = extensionIn(store);
  const auto now = std::chrono::system_clock::now();
  const StoreCheck whole = checkStore(store, std::nullopt, now);
  EXPECT_TRUE(whole.problems.empty()) << ::testing::PrintToString(whole.problems);
  // Counts the objects of the extension along with those of the manifest's files.
  EXPECT_EQ(whole.objects, std::ssize(everyObjectOf(readCurrentManifest(store))));

  const auto fileNamed = [&](const std::string& path) {
    return *std::find_if(manifest.files.begin(), manifest.files.end(),
                         [&](const ManifestFile& f) { return f.p == path; });
  };
  const ManifestFile medium = fileNamed("Contents/Resources/c/medium.txt");
  // Relative to the store, so the same string serves as the path to damage and as the start of the
  // expected problem.
  const std::string copy = "files/" + extension.copies.at(medium.h).h.hex();
  const auto zstdPack =
      std::find_if(extension.packs.begin(), extension.packs.end(), [](const Pack& p) { return p.zstd; });
  const auto rawPack =
      std::find_if(extension.packs.begin(), extension.packs.end(), [](const Pack& p) { return !p.zstd; });
  // Rebuilds the bytes of a pack with the first byte of one file replaced by "!", so "#!/bin/sh"
  // would become "!!/bin/sh". The length stays the same and no later file moves. The changed file
  // must not be empty, as substr(1) would throw; packed files never are.
  const auto packedBytes = [&](const Pack& pack, const std::string& changedPath) {
    std::string bytes;
    for (const FileRun& run : pack.files) {
      for (std::int64_t i = run.first; i < run.first + run.count; ++i) {
        const ManifestFile& file = manifest.files[static_cast<std::size_t>(i)];
        bytes += file.p == changedPath ? "!" + contents.at(file.p).substr(1) : contents.at(file.p);
      }
    }
    return bytes;
  };
  // The two cases change different places: the first file of a pack here, and the first file of
  // the pack's last run below.
  const std::string zstdPacked = manifest.files[static_cast<std::size_t>(zstdPack->files.front().first)].p;
  const std::string rawPacked = manifest.files[static_cast<std::size_t>(rawPack->files.back().first)].p;
  // The plain object has to exist even where a copy or a pack holds the same bytes; two cases
  // below remove one of each kind.
  const std::string plainOfCopied = "files/" + medium.h.hex();
  const std::string plainOfPacked = "files/" + fileNamed(zstdPacked).h.hex();

  expectProblemsOfEach(
      store,
      {
          {"a damaged copy",
           [&] {
             std::string bytes = readFile(store / copy);
             // Flipping one bit keeps the size, so the digest is what gives the damage away.
             bytes[bytes.size() / 2] ^= 1;
             fs::remove(store / copy);
             testing::writeFile(store / copy, bytes);
           },
           {copy + ": is damaged (its content's digest is "}},
          {"a missing copy", [&] { fs::remove(store / copy); }, {copy + ": missing (named by manifest.json)"}},
          {"a whole frame of other bytes named as a copy",
           [&] {
             // This frame is valid, stored under its own digest, and decodes to 100,000 bytes just
             // like medium.txt. Nothing but a comparison of the content can tell them apart.
             const StoredCopy other = putObject(store, frameOf(wordy(100'000, 9)));
             rewriteExtension(store, [&](StoreExtension& e) { e.copies[medium.h] = other; });
           },
           {"files/" + CDC::sha256(testing::bytesOf(frameOf(wordy(100'000, 9)))) + ": is not a compressed copy of " +
            medium.h.hex() + " as manifest.json names it: its bytes are not the piece's"}},
          {"a copy that decodes to more than its piece",
           [&] {
             // The piece's bytes come first and eight more follow, so the decoder has to stop at
             // the size the manifest gives.
             const StoredCopy longer = putObject(store, frameOf(contents.at(medium.p) + "and more"));
             rewriteExtension(store, [&](StoreExtension& e) { e.copies[medium.h] = longer; });
           },
           {"as manifest.json names it: its frame decodes to more bytes than its manifest gives"}},
          {"a compressed pack with one file changed",
           [&] {
             const StoredCopy changed = putObject(store, frameOf(packedBytes(*zstdPack, zstdPacked)));
             rewriteExtension(store, [&](StoreExtension& e) {
               e.packs[static_cast<std::size_t>(zstdPack - extension.packs.begin())].h = changed.h;
               // The frame of the changed bytes may differ in size, so the size is set along with
               // the digest. The uncompressed pack below needs a new digest alone, because its
               // length is unchanged.
               e.packs[static_cast<std::size_t>(zstdPack - extension.packs.begin())].s = changed.s;
             });
           },
           {": is not the pack manifest.json names: its bytes of " + zstdPacked + " are not the file's"}},
          {"a pack as it is with one file changed",
           [&] {
             const StoredCopy changed = putObject(store, packedBytes(*rawPack, rawPacked));
             rewriteExtension(store, [&](StoreExtension& e) {
               e.packs[static_cast<std::size_t>(rawPack - extension.packs.begin())].h = changed.h;
             });
           },
           {": is not the pack manifest.json names: its bytes of " + rawPacked + " are not the file's"}},
          {"a missing plain object that a copy could stand for",
           [&] { fs::remove(store / plainOfCopied); },
           {plainOfCopied + ": missing (named by manifest.json)"}},
          {"a missing plain object of a packed file",
           [&] { fs::remove(store / plainOfPacked); },
           {plainOfPacked + ": missing (named by manifest.json)"}},
          {"a malformed extension",
           [&] {
             std::string text = readFile(store / "manifest.json");
             // Searching up to "files" picks the version that ends its object right before that
             // key. The 11 characters replaced are just "version":1 with its quotes. If the text
             // is not found, replace() throws, so a change in the layout of the manifest shows up
             // at once.
             text.replace(text.find("\"version\":1},\"files\""), 11, "\"version\":\"1\"");
             fs::remove(store / "manifest.json");
             testing::writeFile(store / "manifest.json", text);
           },
           {"manifest.json: store extension is malformed: its version is not a whole number"}},
          {"an extension of another version",
           [&] {
             std::string text = readFile(store / "manifest.json");
             text.replace(text.find("\"version\":1},\"files\""), 11, "\"version\":2");
             fs::remove(store / "manifest.json");
             testing::writeFile(store / "manifest.json", text);
           },
           {"manifest.json: store extension version 2 is not known here"}},
          {"an extension that breaks its rules",
           [&] {
             rewriteExtension(store, [&](StoreExtension& e) {
               // Adds a run of one file that repeats the first file of the same pack.
               e.packs.front().files.push_back({e.packs.front().files.front().first, 1});
             });
           },
           {"manifest.json: the store extension breaks its rules: a file is in two packs or runs"}},
      });
}

TEST_F(PublishExtension, PruneKeepsTheExtensionObjectsOfKeptBuildsAndResignKeepsTheExtension) {
  // Each build changes a wordy file and the small ones: copies and packs of its own.
  std::map<std::int64_t, std::unordered_map<std::string, std::int64_t>> objects;
  for (const std::int64_t build : {1, 2, 3}) {
    file("Contents/Resources/c/medium.txt", wordy(100'000, 30 + build));
    for (int i = 0; i < 12; ++i)
      file("Contents/Resources/a/t" + std::to_string(10 + i) + ".txt", wordy(3000, 40 * build + i));
    publish(request(build));
    objects[build] = objectsOf(extensionIn(store));
    // Makes sure that there is something to look for when the dropped builds are checked below.
    ASSERT_GT(objects[build].size(), 3u);
  }
  const auto present = [&](const std::string& name) { return fs::exists(store / "files" / name); };

  const PruneSummary pruned = prune({store, 1, false});
  EXPECT_EQ(pruned.keptBuilds, (std::vector<std::int64_t>{3}));
  for (const auto& [name, size] : everyObjectOf(readCurrentManifest(store))) EXPECT_TRUE(present(name)) << name;
  for (const std::int64_t dropped : {1, 2}) {
    for (const auto& [name, size] : objects[dropped]) {
      // Objects are named by their content, so builds share those of files that did not change,
      // such as the copies from big.bin. These must stay, and only what build 3 does not name has
      // to be gone.
      if (!objects[3].contains(name)) {
        EXPECT_FALSE(present(name)) << "of build " << dropped;
      }
    }
  }
  EXPECT_TRUE(checkStore(store, std::nullopt, std::chrono::system_clock::now()).problems.empty());

  // Re-signed, the manifest keeps its extension.
  const fs::path key = dir / "signing.pem";
  generateSigningKey(key);
  const StoreExtension before = extensionIn(store);
  resign({store, key, std::chrono::days(7), std::nullopt});
  EXPECT_EQ(extensionIn(store), before);
  // Signing again has to update the build's own manifest as well as the current one, byte for byte
  // alike.
  EXPECT_EQ(readFile(store / "builds/3.json"), readFile(store / "manifest.json"));

  // An extension this publisher cannot read names objects it cannot know: nothing goes.
  std::string text = readFile(store / "manifest.json");
  text.replace(text.find("\"version\":1},\"files\""), 11, "\"version\":2");
  // Stored as build 4 while manifest.json stays readable, so prune meets the unknown version among
  // the builds and not in the current manifest.
  testing::writeFile(store / "builds/4.json", text);
  const auto count = [&] { return std::distance(fs::directory_iterator(store / "files"), fs::directory_iterator()); };
  // An object that no manifest names is what a prune would remove. It has to be there before the
  // count is taken, so that a prune that went ahead would change the count.
  testing::writeFile(store / "files" / std::string(64, 'e'), std::string("no manifest names this"));
  const auto before_prune = count();
  try {
    prune({store, 2, false});
    // Reached only if prune does not throw. It records the failure and goes on, so the count below
    // is still compared.
    ADD_FAILURE() << "pruned";
  } catch (const PublishError& error) {
    EXPECT_THAT(error.what(), HasSubstr("4.json: store extension version 2 is not known here"));
  }
  EXPECT_EQ(count(), before_prune);
}

}  // namespace
}  // namespace quill
