/*
 * Installs and updates a small game through the updater from a test server whose store offers
 * compressed copies and packs beside its plain objects. A test publishes sources, may then change
 * the served bodies, the server's answers or the manifest, runs the updater, and compares
 * installed bytes, request counts for each object and log lines. Damaged or slow carriers must
 * lead to the plain objects with the run still ending ready. Server, updater and events belong to
 * the fixture, so a test that installs more than once replaces the updater or compares with values
 * taken before the run.
 */
#include <gmock/gmock.h>
#include <zstd.h>

#include <algorithm>
#include <bit>

#include "engine/run/update_run.h"
#include "engine/sources/carrier_watch.h"
#include "platform/file_io.h"
#include "support/engine_fixture.h"
#include "support/extended_store.h"
#include "support/root_paths.h"

namespace quill {
namespace {

using testing::Answer;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::SourceFile;
using ::testing::StartsWith;

// A game with a chunked data file, a larger single file and a folder of small files,
// all compressible, published with the store's extension.
class Extension : public testing::EngineTest {
 protected:
  // Tests address these files by position, and the manifest is read in the same order: 0 is the
  // executable, 1 the chunked file, 2 to 13 the sounds, so index 5 is sounds/s3.ogg. Inserting a
  // file anywhere but at the end shifts those indices.
  std::vector<SourceFile> game() const {
    std::vector<SourceFile> sources{{"Contents/MacOS/Quillmoor", testing::wordyText(300'000, 1), false, true},
                                    {"data/world.pak", testing::wordyText(9'000'000, 2), true}};
    for (int i = 0; i < 12; ++i) {
      sources.push_back({"sounds/s" + std::to_string(i) + ".ogg", testing::wordyText(20'000 + 100 * i, 10 + i)});
    }
    return sources;
  }

  // Finds the installation through the current updater, so call it before that updater is replaced
  // or its root directory goes away. Files on disk that are not among the sources go unnoticed.
  void expectInstalled(const std::vector<SourceFile>& sources, const Manifest& manifest) {
    for (const SourceFile& source : sources) {
      EXPECT_EQ(readFile(testing::pathsOf(*updater).appDir(manifest) / source.p), source.content) << source.p;
    }
  }
  // Sums what the server counted for the objects the manifest itself names: the whole file if it
  // is not chunked, otherwise its chunks. Carriers are left out, so 0 after a finished install
  // means the extension delivered everything. The counts add up over runs; a test with several
  // runs has to subtract an earlier total.
  int plainRequests(const Manifest& manifest) {
    int total = 0;
    for (const ManifestFile& file : manifest.files) {
      if (!file.chunked()) total += server.requests("files/" + file.h);
      for (const Chunk& chunk : file.c.value_or(std::vector<Chunk>{})) total += server.requests("files/" + chunk.h);
    }
    return total;
  }
};

TEST_F(Extension, PiecesComeAsCopiesAndPacksAndEachIsVerified) {
  const auto sources = game();
  const testing::ExtendedStore store = testing::publishExtended(server, sources);
  ASSERT_FALSE(store.extension.packs.empty());
  ASSERT_FALSE(store.extension.copies.empty());
  ASSERT_EQ(updater->run(), Outcome::ready());
  expectInstalled(sources, store.manifest);
  EXPECT_EQ(plainRequests(store.manifest), 0) << "every piece came another way";
  // One request serves the whole pack, however many files it carries.
  for (const Pack& pack : store.extension.packs) EXPECT_EQ(server.requests("files/" + pack.h), 1);

  std::int64_t wire = 0;
  // Adds up the carriers' own sizes, not those of the pieces they decode to, because the transfer
  // and progress lines are expected to report bytes as sent.
  for (const auto& [piece, copy] : store.extension.copies) {
    EXPECT_EQ(server.requests("files/" + copy.h), 1);
    wire += copy.s;
  }
  for (const Pack& pack : store.extension.packs) wire += pack.s;
  // One request for each copy and each pack; the manifest's own fetch is not part of the figure
  // the transfer line must show.
  const std::int64_t requests = static_cast<std::int64_t>(store.extension.copies.size() + store.extension.packs.size());
  EXPECT_THAT(logLines(), Contains("transfer: " + std::to_string(requests) + " requests, " + std::to_string(wire) +
                                   " bytes over the network; " + std::to_string(store.extension.copies.size()) +
                                   " compressed copies, " + std::to_string(store.extension.packs.size()) +
                                   " packs carrying 12 files, 0 patches of 0 bytes"));
  const auto progress = linesStarting("progress ");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), "progress 100% (" + std::to_string(wire) + " of " + std::to_string(wire) + " bytes)");
  // The plan line is the plain one: the units of the plan, by their own sizes.
  EXPECT_THAT(linesStarting("plan: "), Contains(StartsWith("plan: 14 files to update; ")));
  EXPECT_THAT(linesStarting("retry "), IsEmpty());
  // installed.json keeps the manifest without the extension.
  EXPECT_THAT(readFile(testing::pathsOf(*updater).statePath()), ::testing::Not(HasSubstr("extension")));
}

TEST_F(Extension, OneChangedSmallFileComesAloneNotInItsPack) {
  auto sources = game();
  testing::publishExtended(server, sources);
  ASSERT_EQ(updater->run(), Outcome::ready());
  // Index 5 is sounds/s3.ogg, which goes from 20,300 to 20,500 bytes. The other eleven sounds stay
  // as installed, so fetching a pack would bring mostly bytes the updater already has.
  sources[5].content = testing::wordyText(20'500, 99);
  const testing::ExtendedStore next = testing::publishExtended(server, sources, 64 * 1024, 256 * 1024, 12);
  ASSERT_EQ(updater->run(), Outcome::ready());
  expectInstalled(sources, next.manifest);
  // Exactly one plain request: the changed file has a new digest, so nothing fetched in the first
  // run can count towards it.
  EXPECT_EQ(server.requests("files/" + next.manifest.files[5].h), 1);
  for (const Pack& pack : next.extension.packs) EXPECT_EQ(server.requests("files/" + pack.h), 0);
}

// Whatever is wrong with a copy or a pack, its pieces come as plain objects at once:
// no retry line, the run ends ready, the fault is logged once for its kind.
struct Damage {
  // Becomes the suffix of the test's name, so it must be unique in the suite and hold only
  // characters that gtest accepts there.
  const char* name;
  // Called once for each object of the extension with its digest and published body. It changes
  // what the server answers and leaves the manifest alone, so the declared size still describes
  // the original body.
  std::function<void(testing::TestServer&, const Digest& object, const std::string& body)> apply;
  // Text that the fault lines of copies and of packs must both contain, so it cannot name either
  // kind of carrier.
  const char* logged;
};

// WithParamInterface adds only the parameter, since Extension already brings the gtest base class;
// TestWithParam would add a second one. The leading colons matter: inside quill, a bare testing
// means the project's own namespace.
class DamagedCarriers : public Extension, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedCarriers, FallBackToPlainObjects) {
  const auto sources = game();
  const testing::ExtendedStore store = testing::publishExtended(server, sources);
  // The objects here are the copies and packs alone. Plain objects stay intact, which is what lets
  // the run still end ready.
  for (const auto& [name, body] : store.objects) GetParam().apply(server, name, body);
  ASSERT_EQ(updater->run(), Outcome::ready());
  expectInstalled(sources, store.manifest);
  EXPECT_THAT(linesStarting("retry "), IsEmpty());
  // Many copies are damaged, yet one line for each prefix is required. This also proves that both
  // sorts of carrier were tried, since a missing line fails as well as a second one.
  for (const std::string prefix : {"compressed copy of ", "pack "}) {
    const auto faults = linesStarting(prefix);
    ASSERT_EQ(faults.size(), 1u) << prefix << " once per kind of fault";
    EXPECT_THAT(faults[0], HasSubstr(GetParam().logged));
    EXPECT_THAT(faults[0], HasSubstr("; its pieces come as plain objects, "));
  }
  // Every copied piece once as its plain object; a packed file at most once (what a
  // pack delivered whole before its fault is kept).
  for (const ManifestFile& file : store.manifest.files) {
    for (const Chunk& chunk : file.c.value_or(std::vector<Chunk>{})) EXPECT_EQ(server.requests("files/" + chunk.h), 1);
    if (file.chunked()) continue;
    const bool copied = store.extension.copies.contains(file.h);
    const int requests = server.requests("files/" + file.h);
    // With a pack answered by 404 no member arrives, so each needs its plain object once. With a
    // pack cut in half, members already complete may show 0. A copy holds a single piece, so there
    // the count must be exactly 1.
    EXPECT_TRUE(copied ? requests == 1 : requests <= 1) << file.p << ": " << requests;
  }
  const auto progress = linesStarting("progress ");
  ASSERT_FALSE(progress.empty());
  EXPECT_THAT(progress.back(), StartsWith("progress 100% ("));
}

// Bodies replaced through put arrive with a normal answer, so their faults show only in size or
// content; always sets the answer itself, a status or a dropped connection. The lambda at the end
// turns each entry's name into the test's name.
INSTANTIATE_TEST_SUITE_P(EveryKind, DamagedCarriers,
                         ::testing::Values(Damage{"Missing",
                                                  [](auto& server, const Digest& h, const std::string&) {
                                                    server.always("files/" + h, Answer(Answer::Kind::status, 404));
                                                  },
                                                  "missing (HTTP 404)"},
                                           Damage{"Refused",
                                                  [](auto& server, const Digest& h, const std::string&) {
                                                    server.always("files/" + h, Answer(Answer::Kind::status, 503));
                                                  },
                                                  "HTTP 503"},
                                           Damage{"NotZstd",
                                                  [](auto& server, const Digest& h, const std::string& body) {
                                                    // Has the length of the real body, so a size check
                                                    // alone would pass and the decoder has to reject it.
                                                    server.put("files/" + h, std::string(body.size(), 'x'));
                                                  },
                                                  ": not a zstd frame of its piece"},
                                           Damage{"Short",
                                                  [](auto& server, const Digest& h, const std::string& body) {
                                                    // Half of the body against an unchanged declared
                                                    // size: an object of 1,000 bytes is served as 500.
                                                    server.put("files/" + h, body.substr(0, body.size() / 2));
                                                  },
                                                  "shorter than"},
                                           Damage{"Long",
                                                  [](auto& server, const Digest& h, const std::string& body) {
                                                    server.put("files/" + h, body + "more");
                                                  },
                                                  "longer than its declared size"},
                                           Damage{"Dropped",
                                                  [](auto& server, const Digest& h, const std::string&) {
                                                    // The expected text for this kind is just a colon
                                                    // and a space, which leaves the wording of the
                                                    // connection error open.
                                                    server.always("files/" + h, Answer(Answer::Kind::drop));
                                                  },
                                                  ": "}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(Extension, ACopyThatDecodesToOtherBytesIsWrongAndAPackKeepsWhatMatched) {
  const auto sources = game();
  testing::ExtendedStore store = testing::publishExtended(server, sources);
  // Every copy a valid frame of other bytes of its piece's size; the first pack's last
  // file changed.
  std::map<Digest, std::int64_t> sizes;
  // Copies are keyed by the digest of their piece, which may be a whole file or a chunk, while a
  // copy's own size is the compressed one. This map gives the decoded size for either sort of
  // piece.
  for (const ManifestFile& file : store.manifest.files) {
    sizes[file.h] = file.s;
    for (const Chunk& chunk : file.c.value_or(std::vector<Chunk>{})) sizes[chunk.h] = chunk.s;
  }
  for (auto& [piece, copy] : store.extension.copies) {
    // Same length as the real piece, so the decoded size is right and only the SHA-256 can tell
    // the two apart.
    const std::string other = testing::wordyText(static_cast<std::size_t>(sizes.at(piece)), 77);
    const std::string frame = testing::textOf(compressFrame(testing::bytesOf(other), 3));
    server.put("files/" + copy.h, frame);
    // Without the new size the copy would fail as shorter or longer than declared, and the digest
    // check would not be reached.
    copy.s = static_cast<std::int64_t>(frame.size());
  }
  const Pack& pack = store.extension.packs.front();
  std::string packed;
  std::int64_t last = 0;
  // Rebuilds the pack's content by joining its members in run order. A run covers indices first up
  // to, not including, first + count: first 2 and count 12 give files 2 to 13. After the loops,
  // last is the member whose final byte ends the content.
  for (const FileRun& run : pack.files) {
    for (std::int64_t i = run.first; i < run.first + run.count; ++i) {
      packed += sources[static_cast<std::size_t>(i)].content;
      last = i;
    }
  }
  // Flips one bit in the final member and keeps every length, so the earlier members still match
  // their digests and only this one is wrong.
  packed.back() ^= 1;
  const std::string frame = testing::textOf(compressFrame(testing::bytesOf(packed), 3));
  ASSERT_TRUE(pack.zstd);
  server.put("files/" + pack.h, frame);
  store.extension.packs.front().s = static_cast<std::int64_t>(frame.size());
  // Publishes the manifest again because the sizes of the copies and of the first pack were
  // changed in memory; the server would otherwise go on declaring the old ones.
  server.put("manifest.json", encodeManifest(store.manifest, &store.extension));
  ASSERT_EQ(updater->run(), Outcome::ready());
  expectInstalled(sources, store.manifest);
  EXPECT_THAT(linesStarting("pack "), Contains(HasSubstr("a file in it has another SHA-256 than the manifest's")));
  EXPECT_THAT(linesStarting("compressed copy of "),
              Contains(HasSubstr(": decodes to another SHA-256 than its piece's")));
  // Only the file that did not match comes again.
  for (const FileRun& run : pack.files) {
    for (std::int64_t i = run.first; i < run.first + run.count; ++i) {
      EXPECT_EQ(server.requests("files/" + store.manifest.files[static_cast<std::size_t>(i)].h), i == last ? 1 : 0);
    }
  }
}

// A frame as publishers wrote them before their windows were held to frameWindowMost:
// as large as the piece, rounded up to a power of two.
std::string frameWithThePiecesWindow(const std::string& bytes) {
  const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, 3);
  // Gives the base-2 logarithm of the size, rounded up: 5,000,000 goes up to 8,388,608, whose bit
  // width is 24, so the window log is 23, or 8 MiB.
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, std::bit_width(std::bit_ceil(bytes.size())) - 1);
  // compressBound is the largest size the frame can take, so compression cannot run out of room;
  // the string is cut to the written length afterwards.
  std::string frame(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t written = ZSTD_compress2(context.get(), frame.data(), frame.size(), bytes.data(), bytes.size());
  EXPECT_FALSE(ZSTD_isError(written));
  frame.resize(written);
  return frame;
}

TEST_F(Extension, CopiesWithWindowsAsLargeAsTheirPiecesStillInstall) {
  auto sources = game();
  sources.insert(sources.begin() + 1, {"data/level.pak", testing::wordyText(5'000'000, 3)});  // an 8 MiB window
  testing::ExtendedStore store = testing::publishExtended(server, sources);
  std::map<Digest, std::string> pieces;
  // Collects the plain bytes of every piece by its digest. Chunks lie one after another in their
  // file, so adding up their sizes gives each one's offset; a file without chunks is a single
  // piece.
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const ManifestFile& file = store.manifest.files[i];
    std::size_t offset = 0;
    for (const Chunk& chunk : file.c.value_or(std::vector<Chunk>{})) {
      pieces[chunk.h] = sources[i].content.substr(offset, static_cast<std::size_t>(chunk.s));
      offset += static_cast<std::size_t>(chunk.s);
    }
    if (!file.chunked()) pieces[file.h] = sources[i].content;
  }
  for (auto& [piece, copy] : store.extension.copies) {
    const std::string frame = frameWithThePiecesWindow(pieces.at(piece));
    // The new frame is a different object, so its digest and size both change and it is served
    // under the new name. The copy's key stays, because the piece it decodes to is the same.
    copy.h = CDC::sha256(testing::bytesOf(frame));
    copy.s = std::ssize(frame);
    server.put("files/" + copy.h, frame);
  }
  // Guards the point of the test: the 5,000,000-byte file must be in its expected place and must
  // have a copy, or the run could succeed without meeting a window of 8 MiB.
  ASSERT_EQ(store.manifest.files[1].p, "data/level.pak");
  ASSERT_TRUE(store.extension.copies.contains(store.manifest.files[1].h));
  server.put("manifest.json", encodeManifest(store.manifest, &store.extension));
  ASSERT_EQ(updater->run(), Outcome::ready());
  expectInstalled(sources, store.manifest);
  for (const auto& [piece, copy] : store.extension.copies) EXPECT_EQ(server.requests("files/" + copy.h), 1);
  EXPECT_EQ(plainRequests(store.manifest), 0);
  EXPECT_THAT(linesStarting("compressed copy of "), IsEmpty());
}

// A pack whose transfer breaks off keeps the members that arrived whole; only the rest
// come as plain objects.
TEST_F(Extension, APackCutOffMidwayKeepsTheMembersThatArrivedWhole) {
  std::vector<SourceFile> sources{{"Contents/MacOS/Quillmoor", testing::wordyText(300'000, 1), false, true}};
  for (int i = 0; i < 12; ++i) {
    sources.push_back({"sounds/" + std::string(1, static_cast<char>('a' + i)) + ".ogg",
                       testing::wordyText(40'000, 10 + i)});
  }
  const testing::ExtendedStore store = testing::publishExtended(server, sources, 64 * 1024, 1 << 20);
  // The twelve sounds come to 480,000 bytes and must share one compressed pack, or cutting off the
  // first pack would not reach both the first and the last of them.
  ASSERT_EQ(store.extension.packs.size(), 1u);
  ASSERT_TRUE(store.extension.packs.front().zstd);
  server.always("files/" + store.extension.packs.front().h, Answer(Answer::Kind::shortBody));
  ASSERT_EQ(updater->run(), Outcome::ready());
  expectInstalled(sources, store.manifest);
  EXPECT_THAT(linesStarting("pack "), Contains(HasSubstr("; its pieces come as plain objects, ")));
  // The frame's first half holds whole blocks of the first files, never the last one.
  EXPECT_EQ(server.requests("files/" + store.manifest.files[1].h), 0);
  EXPECT_EQ(server.requests("files/" + store.manifest.files.back().h), 1);
}

// A carrier is only a faster way to its piece: one that stalls or trickles is given up
// by the pace the line shows, and after a few the rest of the run comes plain. These
// runs keep the product's limits, a stalled plain object's idle limit among them.
class SlowCarriers : public Extension {
 protected:
  // Copies of twelve files and a pack of twelve small ones: more carriers than the
  // download's connections start at once.
  std::vector<SourceFile> manyCarriers() const {
    std::vector<SourceFile> sources{{"Contents/MacOS/Quillmoor", testing::wordyText(300'000, 1), false, true}};
    for (int i = 0; i < 12; ++i) {
      sources.push_back({"data/level" + std::to_string(i) + ".pak", testing::wordyText(100'000 + 1'000 * i, 20 + i)});
    }
    for (int i = 0; i < 12; ++i) {
      sources.push_back({"sounds/s" + std::to_string(i) + ".ogg", testing::wordyText(20'000 + 100 * i, 10 + i)});
    }
    return sources;
  }
  std::unique_ptr<Updater> updaterOnFreshRoot(const testing::TempDir& at) {
    UpdaterOptions options = testOptions(at.path());
    // Takes these three limits from default HttpSettings in place of what testOptions set, so that
    // the slow-carrier tests measure the limits used outside the tests.
    options.http.idleLimit = HttpSettings{}.idleLimit;
    options.http.extensionIdleLimit = HttpSettings{}.extensionIdleLimit;
    options.http.extensionGrace = HttpSettings{}.extensionGrace;
    return makeUpdater(std::move(options));
  }
  // A first install's time, its log lines and events left in the fixture's.
  std::chrono::duration<double> timedInstall(const std::vector<SourceFile>& sources, const Manifest& manifest) {
    const testing::TempDir fresh;
    updater = updaterOnFreshRoot(fresh);
    // Started after the updater is built and read before the files are compared, so the time
    // covers run() alone.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(updater->run(), Outcome::ready());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // Has to happen before the return: fresh is destroyed there, while the updater that points at
    // its root stays in the fixture. Callers may still read log lines, but should not look for
    // installed files.
    expectInstalled(sources, manifest);
    return took;
  }
  std::vector<std::string> restPlainLines() {
    std::vector<std::string> found;
    for (const std::string& line : logLines()) {
      // Matches the end of the line only, so callers can check both that it is absent and how its
      // beginning is worded.
      if (line.ends_with("; the remaining pieces come as plain objects")) found.push_back(line);
    }
    return found;
  }
};

struct EveryCarrier {
  const char* name;
  // Given for every copy and pack of the store, while plain objects are served as usual.
  Answer answer;
  const char* logged;
};

class EveryCarrierSlow : public SlowCarriers, public ::testing::WithParamInterface<EveryCarrier> {};

TEST_P(EveryCarrierSlow, CostsLittleMoreThanAPlainStoreAndTheRestComesPlain) {
  const auto sources = manyCarriers();
  // The plain store comes first to measure this machine's pace. Both installs use the same sources
  // on a fresh root, so the second one has to fetch everything again.
  const Manifest plain = testing::publish(server, sources);
  const auto plainTime = timedInstall(sources, plain);
  const testing::ExtendedStore store = testing::publishExtended(server, sources);
  for (const auto& [name, body] : store.objects) server.always("files/" + name, GetParam().answer);
  // Drops the events of the plain run, so that the checks below judge the second run.
  events.clear();

  const auto took = timedInstall(sources, store.manifest);
  // The limit grows with the measured pace and has a fixed part for waiting on slow carriers: a
  // plain run of 0.5 s allows 4 s.
  EXPECT_LT(took.count(), 4 * plainTime.count() + 2) << "a plain run took " << plainTime.count() << " s";
  EXPECT_THAT(restPlainLines(), ::testing::ElementsAre("store extension: 3 of its objects stalled or came too slowly; "
                                                       "the remaining pieces come as plain objects"));
  EXPECT_THAT(logLines(), Contains(HasSubstr(GetParam().logged)));
  EXPECT_THAT(linesStarting("retry "), IsEmpty());
  // Only the first carriers were asked for, a few on each connection; every piece came
  // as its plain object.
  int carriersAsked = 0;
  for (const auto& [name, body] : store.objects) carriersAsked += server.requests("files/" + name);
  // Without more objects than the limit in the next check, that check would hold even if the
  // updater asked for every carrier. The limit itself is the number of stalls that ends the use of
  // carriers, plus one request already under way on each connection.
  ASSERT_GT(store.objects.size(), std::size_t{CarrierWatch::stallsBeforePlain + UpdaterOptions::defaultParallel});
  EXPECT_LE(carriersAsked, CarrierWatch::stallsBeforePlain + UpdaterOptions::defaultParallel);
  const auto progress = linesStarting("progress ");
  ASSERT_FALSE(progress.empty());
  EXPECT_THAT(progress.back(), StartsWith("progress 100% ("));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EveryCarrierSlow,
    ::testing::Values(EveryCarrier{"Stalled", Answer(Answer::Kind::stall), ": stalled: no byte for "},
                      EveryCarrier{"Trickled", Answer(Answer::Kind::trickle, 200, {}, std::chrono::milliseconds(20)),
                                   ": too slow: "}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(SlowCarriers, OneStalledCopyAmongGoodOnesComesPlainAlone) {
  const auto sources = game();
  const testing::ExtendedStore store = testing::publishExtended(server, sources);
  const Digest& executable = store.manifest.files[0].h;
  // A reference into store, as is the executable's digest above. at() throws if the executable has
  // no copy, so the test cannot go on with nothing stalled.
  const StoredCopy& stalled = store.extension.copies.at(executable);
  server.always("files/" + stalled.h, Answer(Answer::Kind::stall));

  const testing::TempDir fresh;
  updater = updaterOnFreshRoot(fresh);
  ASSERT_EQ(updater->run(), Outcome::ready());
  expectInstalled(sources, store.manifest);
  EXPECT_THAT(linesStarting("compressed copy of " + executable.hex().substr(0, 12) + ": stalled: no byte for "),
              ::testing::SizeIs(1));
  // A single stall stays below the three that switch the rest of the run to plain objects.
  EXPECT_THAT(restPlainLines(), IsEmpty());
  EXPECT_EQ(server.requests("files/" + executable), 1);
  // Together with the check above, this leaves the executable as the only piece fetched plain. The
  // stalled copy is also counted below and must show one request, so it is not asked for again.
  EXPECT_EQ(plainRequests(store.manifest), 1) << "every other piece came by the extension";
  for (const auto& [piece, copy] : store.extension.copies) EXPECT_EQ(server.requests("files/" + copy.h), 1);
  for (const Pack& pack : store.extension.packs) EXPECT_EQ(server.requests("files/" + pack.h), 1);
}

// Every object, the manifest too, at the same slow rate: nothing is slower than the
// line, so nothing is given up.
TEST_F(SlowCarriers, ASlowButEvenLineKeepsEveryPieceOnTheExtension) {
  const auto sources = manyCarriers();
  const testing::ExtendedStore store = testing::publishExtended(server, sources);
  const Answer slow = Answer::pacedAt(200'000);
  server.always("manifest.json", slow);
  for (const auto& [name, body] : store.objects) server.always("files/" + name, slow);

  const testing::TempDir fresh;
  updater = updaterOnFreshRoot(fresh);
  ASSERT_EQ(updater->run(), Outcome::ready());
  expectInstalled(sources, store.manifest);
  EXPECT_EQ(plainRequests(store.manifest), 0);
  EXPECT_THAT(linesStarting("compressed copy of "), IsEmpty());
  EXPECT_THAT(linesStarting("pack "), IsEmpty());
  EXPECT_THAT(restPlainLines(), IsEmpty());
}

TEST_F(Extension, AnUnknownVersionOrABrokenRuleMeansPlainObjectsWithOneLine) {
  const auto sources = game();
  testing::ExtendedStore store = testing::publishExtended(server, sources);
  struct Case {
    // Works on a copy of the extension, so each case breaks one rule only and the next starts from
    // the valid one.
    std::function<void(StoreExtension&)> change;
    const char* line;
  };
  const std::vector<Case> cases{
      {[](StoreExtension& e) { e.version = 2; }, "store extension version 2 is not known here; plain objects only"},
      {[](StoreExtension& e) { e.packs.front().files.front().count = 1'000; },
       "store extension ignored: a pack's run lies outside the file list; plain objects only"},
      {[](StoreExtension& e) { e.packs.push_back(e.packs.front()); },
       "store extension ignored: a file is in two packs or runs: sounds/s0.ogg; plain objects only"},
  };
  std::int64_t pieces = 0;
  // The plain requests a full install needs: one for each chunk of a chunked file and one for any
  // other file, so 13 plus the chunks of data/world.pak.
  for (const ManifestFile& file : store.manifest.files) pieces += file.chunked() ? std::ssize(*file.c) : 1;
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const Case& each = cases[c];
    StoreExtension changed = store.extension;
    each.change(changed);
    server.put("manifest.json", encodeManifest(store.manifest, &changed));
    // Request counts and log lines carry over from case to case, so both are noted before the run
    // and only the growth is judged.
    const int plainBefore = plainRequests(store.manifest);
    const std::size_t linesBefore = logLines().size();
    // A new root for each case makes the updater install everything; on the previous root the
    // files would already be in place and no piece would be requested.
    const testing::TempDir fresh;
    updater = makeUpdater(fresh.path());
    ASSERT_EQ(updater->run(), Outcome::ready()) << each.line;
    expectInstalled(sources, store.manifest);
    const auto lines = logLines();
    const std::vector<std::string> ran(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore), lines.end());
    EXPECT_THAT(ran, Contains(each.line));
    // With the extension ignored there are no copies or packs to report, so the transfer line has
    // to be absent from this run.
    EXPECT_THAT(ran, ::testing::Not(Contains(StartsWith("transfer: "))));
    EXPECT_EQ(plainRequests(store.manifest) - plainBefore, pieces) << each.line;
  }
}

}  // namespace
}  // namespace quill
