// Publishing into a store's channels, and what verify, prune and resign make of them.
#include <gmock/gmock.h>

#include <set>

#include "crypto/base64.h"
#include "crypto/ed25519.h"
#include "formats/decode.h"
#include "platform/file_io.h"
#include "publish/command_line.h"
#include "publish/prune.h"
#include "publish/publisher.h"
#include "publish/store_check.h"
#include "publish/store_history.h"
#include "support/extended_store.h"
#include "support/store_extension_checks.h"
#include "support/temp_dir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::expectProblemsOfEach;
using ::testing::HasSubstr;

// Gives each test a store, an application folder and a key pair of its own in a temporary folder.
// publishBuild fills the application folder and publishes it; the other helpers read the store
// back, so tests compare what lies on disk with what publish, prune or resign returned.
class PublishChannels : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so the key exists by the time its private half
  // is written to the file that requests name by path.
  PublishChannels() { testing::writeFile(dir / "key.pem", key.privateKeyPem); }

  // Build `build` of `channel`: a program that changes a little with each build and
  // channel, and a file that never does.
  PublishSummary publishBuild(const std::string& channel, std::int64_t build, bool signing = true) {
    // Start from nothing, so that no file of the previous build slips into this one.
    fs::remove_all(app);
    std::string program = testing::wordyText(300'000, 2);
    // The label takes the place of 30 characters at 1000 times the build: build 7 of beta writes
    // "beta 7" at 7000, and as it is 24 characters shorter, the text behind it moves up. The
    // offset must lie within the text, or replace throws std::out_of_range.
    program.replace(static_cast<std::size_t>(1'000 * build), 30, channel + " " + std::to_string(build));
    // The script names the channel but not the build, so it stays the same from one build of a
    // channel to the next.
    testing::writeFile(app / "Contents/MacOS/Quillmoor", "#!/bin/sh\n" + channel);
    fs::permissions(app / "Contents/MacOS/Quillmoor", fs::perms(0755));
    testing::writeFile(app / "Contents/Resources/program.bin", program);
    testing::writeFile(app / "Contents/Resources/same.bin", testing::randomText(50'000, 5));
    PublishRequest request;
    request.appDir = app;
    request.storeDir = store;
    request.version = "1." + std::to_string(build);
    request.build = build;
    request.channel = channel;
    // Key and validity go together: an unsigned build is published with neither.
    if (signing) {
      request.signKey = dir / "key.pem";
      request.validFor = std::chrono::days(30);
    }
    return publish(request);
  }
  // Whether "<name>.sig" in the store is the fixture key's signature of `name`.
  bool signedByKey(const std::string& name) {
    // Text that does not decode as base64 leaves the optional empty, and the && below then answers
    // false before it is dereferenced.
    const auto signature = decodeBase64Line(readFile(store / (name + ".sig")));
    const std::string text = readFile(store / name);
    return signature && Ed25519::verify(key.publicKey, *signature, testing::bytesOf(text));
  }
  // Objects are named by the hash of their content in hex, so tests look up a manifest file's hash
  // in this set.
  std::set<std::string> objects() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(store / "files")) names.insert(entry.path().filename().string());
    return names;
  }
  // With true, checkStore is given the public key as well, and a signature that does not fit its
  // file becomes a problem; without it the optional is empty.
  std::vector<std::string> problems(bool withKey = false) {
    const auto publicKey = withKey ? std::optional(key.publicKey) : std::nullopt;
    return checkStore(store, publicKey, std::chrono::system_clock::now()).problems;
  }

  // Declared ahead of app and store, since members are initialised in the order of their
  // declaration and both paths are built from this one.
  testing::TempDir dir;
  fs::path app = dir / "Quillmoor.app";
  fs::path store = dir / "store";
  Ed25519::KeyPair key = Ed25519::generate();
};

// Takes a copy of the root's files after a default build, publishes into beta, and then compares
// the root byte for byte, so that a publish into a channel which touched the default channel's
// manifest or history would show.
TEST_F(PublishChannels, AChannelsBuildGoesIntoItsFolderAndTheRootStaysAsItWas) {
  publishBuild("default", 1);
  EXPECT_FALSE(fs::exists(store / "channels.json")) << "a store without channels has no index";
  EXPECT_FALSE(decodeManifest(readFile(store / "manifest.json")).channel.has_value());
  std::map<fs::path, std::string> root;
  for (const auto& entry : fs::recursive_directory_iterator(store)) {
    // Objects are left out of the copy because the beta build may add some; the set of names taken
    // below stands for them.
    if (entry.is_regular_file() && entry.path().parent_path() != store / "files")
      root[entry.path()] = readFile(entry.path());
  }
  const std::set<std::string> before = objects();

  const PublishSummary beta = publishBuild("beta", 7);
  EXPECT_EQ(beta.manifest.channel, "beta");
  const std::string text = readFile(store / "channels/beta/manifest.json");
  EXPECT_EQ(decodeManifest(text).channel, "beta");
  // The history entry holds the very text of the channel's manifest, so one comparison of strings
  // covers both.
  EXPECT_EQ(readFile(store / "channels/beta/builds/7.json"), text);
  EXPECT_EQ(readFile(store / "channels.json"), R"({"channels":["beta"]})");
  for (const std::string& name : std::vector<std::string>{"channels/beta/manifest.json", "channels/beta/builds/7.json",
                                                          "channels.json", "manifest.json", "builds/1.json"}) {
    EXPECT_TRUE(signedByKey(name)) << name;
  }
  for (const auto& [path, content] : root) EXPECT_EQ(readFile(path), content) << path;
  // One store of objects: what both builds share is the same object.
  EXPECT_FALSE(fs::exists(store / "channels/beta/files"));
  const auto same = [](const Manifest& manifest) {
    for (const ManifestFile& file : manifest.files) {
      if (file.p == "Contents/Resources/same.bin") return file.h.hex();
    }
    return std::string();
  };
  EXPECT_EQ(same(beta.manifest), same(decodeManifest(root.at(store / "manifest.json"))));
  // Equal hashes alone would not show that the object is shared; finding it among the names taken
  // before beta was published does.
  EXPECT_TRUE(before.contains(same(beta.manifest)));
  EXPECT_THAT(problems(true), ::testing::IsEmpty());

  publishBuild("alpha", 3);
  // Alpha came after beta but is listed first: the index is in the order of names, not of
  // publishing.
  EXPECT_EQ(readFile(store / "channels.json"), R"({"channels":["alpha","beta"]})");
}

// Beta joins when the default channel has builds 1 and 2. Having no build of its own yet, its
// first publish patches against those two alone, newest first; from its second publish on, both
// lists are filled.
TEST_F(PublishChannels, AChannelsPatchesAreAgainstItsOwnBuildsAndTheDefaultChannels) {
  publishBuild("default", 1);
  publishBuild("default", 2);
  const PublishSummary first = publishBuild("beta", 2);
  ASSERT_TRUE(first.extension);
  EXPECT_TRUE(first.extension->patchedAgainst.empty());
  EXPECT_THAT(first.extension->patchedAgainstDefault, ElementsAre(2, 1));
  EXPECT_GT(first.extension->patches, 0) << "joining the channel costs a patch, not the whole program";

  // Both channels now have a build 2, with different programs. Build numbers count within a
  // channel, which is why the summary keeps the two lists apart.
  const PublishSummary second = publishBuild("beta", 3);
  EXPECT_THAT(second.extension->patchedAgainst, ElementsAre(2));
  EXPECT_THAT(second.extension->patchedAgainstDefault, ElementsAre(2, 1));
  // The default channel's own publish knows nothing of the channels.
  const PublishSummary plain = publishBuild("default", 3);
  EXPECT_THAT(plain.extension->patchedAgainst, ElementsAre(2, 1));
  EXPECT_TRUE(plain.extension->patchedAgainstDefault.empty());
}

// The number to keep applies to each channel separately: keeping one leaves build 2 of the default
// channel and build 3 of beta, not just the highest number in the store.
TEST_F(PublishChannels, PruneKeepsTheNewestBuildsOfEachChannel) {
  for (const std::int64_t build : {1, 2}) publishBuild("default", build);
  for (const std::int64_t build : {1, 2, 3}) publishBuild("beta", build);
  // Read before pruning, because the prune deletes this entry and the test needs its hashes
  // afterwards.
  const Manifest dropped = decodeManifest(readFile(store / "channels/beta/builds/2.json"));

  // Keep one build in each channel, and do it in earnest: the last value is the dry run.
  const PruneSummary summary = prune({store, 1, false});
  EXPECT_THAT(summary.keptBuilds, ElementsAre(2));
  EXPECT_THAT(summary.droppedBuilds, ElementsAre(1));
  ASSERT_EQ(summary.channels.size(), 1u);
  EXPECT_EQ(summary.channels[0].channel, "beta");
  EXPECT_THAT(summary.channels[0].keptBuilds, ElementsAre(3));
  EXPECT_THAT(summary.channels[0].droppedBuilds, ElementsAre(1, 2));
  for (const std::string& gone : std::vector<std::string>{
           "builds/1.json", "builds/1.json.sig", "channels/beta/builds/1.json", "channels/beta/builds/2.json.sig"}) {
    EXPECT_FALSE(fs::exists(store / gone)) << gone;
  }
  EXPECT_TRUE(fs::exists(store / "channels/beta/builds/3.json"));
  EXPECT_GT(summary.objects, 0);
  // Beta's build 2 program went; what the kept builds of either channel use stayed.
  for (const ManifestFile& file : dropped.files) {
    // Only the program is sure to be gone. The script and same.bin of beta's build 2 are the same
    // in its build 3, so their objects are still in use.
    if (file.p == "Contents/Resources/program.bin") {
      EXPECT_FALSE(objects().contains(file.h.hex()));
    }
  }
  EXPECT_THAT(problems(), ::testing::IsEmpty());
}

// Each row names some damage, the step that does it and the problems it must lead to. The rows are
// written against the store as published here, so none expects a problem left behind by the row
// before.
TEST_F(PublishChannels, VerifyFindsWhatAChannelGetsWrong) {
  publishBuild("default", 1, false);
  publishBuild("beta", 2, false);
  // Both names are relative to the store. Renaming 2.json to 3.json leaves the content alone, so
  // the entry's name and the build inside it disagree.
  const auto move = [&](const std::string& from, const std::string& to) { fs::rename(store / from, store / to); };
  expectProblemsOfEach(
      store, {
                 {"nothing wrong", [] {}, {}},
                 {"a channel's manifest that is another channel's",
                  [&] {
                    // The copy is a sound manifest in itself; what gives it away is that the
                    // default channel's manifest names no channel.
                    fs::copy_file(store / "manifest.json", store / "channels/beta/manifest.json",
                                  fs::copy_options::overwrite_existing);
                  },
                  {"channels/beta/manifest.json: is the manifest of the default channel, so launchers of channel beta "
                   "refuse it"}},
                 {"the root's manifest that is a channel's",
                  [&] {
                    fs::copy_file(store / "channels/beta/manifest.json", store / "manifest.json",
                                  fs::copy_options::overwrite_existing);
                  },
                  {"manifest.json: is the manifest of channel beta, so launchers of the default channel refuse it"}},
                 {"a history entry that holds another build",
                  [&] { move("channels/beta/builds/2.json", "channels/beta/builds/3.json"); },
                  {"channels/beta/builds/3.json: holds build 2"}},
                 {"an index that lists a channel the store lacks",
                  [&] { testing::writeFile(store / "channels.json", std::string(R"({"channels":["beta","gone"]})")); },
                  {"channels.json: lists channel gone, which has no manifest here"}},
                 {"an index that leaves a channel out",
                  [&] { testing::writeFile(store / "channels.json", std::string(R"({"channels":[]})")); },
                  {"channels.json: does not list channel beta"}},
                 {"an index with a name no channel may have",
                  [&] { testing::writeFile(store / "channels.json", std::string(R"({"channels":["../beta"]})")); },
                  {"channels.json: ChannelIndex: key \"channels\" is not a channel name"}},
                 {"no index",
                  [&] { fs::remove(store / "channels.json"); },
                  {"channels.json: cannot be read (No such file or directory), so launchers list no channel"}},
                 {"a folder that is no channel",
                  [&] { fs::create_directories(store / "channels/Beta"); },
                  {"channels/Beta: is not a channel: its name may hold only lower-case letters, digits and \"-\""}},
             });
}

TEST_F(PublishChannels, VerifyChecksEverySignatureWithTheKey) {
  publishBuild("default", 1);
  publishBuild("beta", 2);
  EXPECT_THAT(problems(true), ::testing::IsEmpty());
  // A real signature by the right key, but of another file. Putting it beside each name shows that
  // a signature must fit the text of its own file, not merely come from the key.
  const std::string elsewhere = readFile(store / "manifest.json.sig");
  for (const std::string& name :
       std::vector<std::string>{"channels.json", "channels/beta/manifest.json", "channels/beta/builds/2.json"}) {
    SCOPED_TRACE(name);
    const std::string signature = readFile(store / (name + ".sig"));
    testing::writeFile(store / (name + ".sig"), elsewhere);
    EXPECT_THAT(problems(true), ElementsAre(name + ".sig: is not the given key's signature of " + name));
    // Put the right signature back, so that the next name again has a single problem to report.
    testing::writeFile(store / (name + ".sig"), signature);
  }
  // A history entry published unsigned cannot be pinned by launchers with keys: a note.
  fs::remove(store / "builds/1.json.sig");
  // Unlike the wrong signature above, a missing one on a history entry is a note and leaves the
  // list of problems empty.
  const StoreCheck check = checkStore(store, key.publicKey, std::chrono::system_clock::now());
  EXPECT_TRUE(check.problems.empty());
  EXPECT_THAT(check.notes, ElementsAre("builds: 1 history entry is not signed: launchers with keys cannot install "
                                       "them on request (--build)"));
}

// Resigns the whole store first and then beta alone. The manifests that resign returns tell which
// channels it renewed, and the files on disk confirm it.
TEST_F(PublishChannels, ResignRenewsEveryChannelUnlessOneIsNamed) {
  publishBuild("default", 1);
  publishBuild("beta", 2);
  // Handed to resign as its time, so the test can sign as if ten days had passed without waiting
  // for them.
  const auto later = std::chrono::system_clock::now() + std::chrono::days(10);
  const std::vector<Manifest> every = resign({store, dir / "key.pem", std::chrono::days(60), later});
  ASSERT_EQ(every.size(), 2u);
  // The default channel comes first and its manifest names no channel; beta follows.
  EXPECT_FALSE(every[0].channel.has_value());
  EXPECT_EQ(every[1].channel, "beta");
  for (const std::string& name :
       std::vector<std::string>{"manifest.json", "builds/1.json", "channels/beta/manifest.json",
                                "channels/beta/builds/2.json", "channels.json"}) {
    EXPECT_TRUE(signedByKey(name)) << name;
  }
  EXPECT_EQ(decodeManifest(readFile(store / "channels/beta/manifest.json")).expires, every[1].expires);

  // Read after the first resign, so that finding the same text below shows that naming beta left
  // the root alone.
  const std::string root = readFile(store / "manifest.json");
  const std::vector<Manifest> one = resign({store, dir / "key.pem", std::chrono::days(90), later, std::string("beta")});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].channel, "beta");
  EXPECT_EQ(readFile(store / "manifest.json"), root);
  // Naming a channel that the store lacks is an error, not a resign of nothing.
  EXPECT_THROW(resign({store, dir / "key.pem", std::chrono::days(9), later, std::string("gone")}), PublishError);
}

TEST_F(PublishChannels, AChannelKeepsToTheGameOfItsOwnBuildOrElseTheDefaultChannels) {
  publishBuild("default", 1);
  // Another application folder: into a new channel, it would swap the game of every player
  // who joins; refused unless asked for.
  const fs::path other = dir / "Other.app";
  testing::writeFile(other / "Contents/MacOS/Other", std::string("#!/bin/sh\n"));
  fs::permissions(other / "Contents/MacOS/Other", fs::perms(0755));
  PublishRequest request;
  request.appDir = other;
  request.storeDir = store;
  request.version = "2";
  request.build = 2;
  request.channel = "beta";
  EXPECT_THROW(publish(request), PublishError);
  // The refusal comes before the channel's folder is made, so a failed first publish does not
  // leave an empty channel behind.
  EXPECT_FALSE(fs::exists(store / "channels/beta"));
  request.replaceApp = true;
  publish(request);
  // The channel's own build decides from then on: the same folder goes in, the default
  // channel's does not.
  request.replaceApp = false;
  // Build 3 puts Other.app over Other.app and needs no permission. publishBuild then offers
  // Quillmoor.app as build 4 and is refused, although the default channel still holds that very
  // folder.
  request.build = 3;
  EXPECT_NO_THROW(publish(request));
  EXPECT_THROW(publishBuild("beta", 4), PublishError);
}

TEST(PublishChannelOption, NamesAChannelForPublishAndResignOnly) {
  const PublishCommand publish =
      parsePublishCommand({"--game-version", "1", "--build", "2", "--channel", "beta", "app", "store"});
  EXPECT_EQ(publish.request.channel, "beta");
  // Left out, the option means different things: a publish goes to the channel named default,
  // while a resign keeps an empty optional, which stands for every channel.
  EXPECT_EQ(parsePublishCommand({"--game-version", "1", "--build", "2", "app", "store"}).request.channel, "default");
  const PublishCommand resign =
      parsePublishCommand({"resign", "--sign-key", "k", "--valid-for", "7d", "--channel=nightly", "store"});
  EXPECT_EQ(resign.resign.channel, "nightly");
  EXPECT_FALSE(parsePublishCommand({"resign", "--sign-key", "k", "--valid-for", "7d", "store"}).resign.channel);
  // Parsing itself refuses a capital letter or a slash in a name, before any store is looked at.
  // Prune takes no channel, since it goes through them all.
  for (const std::vector<std::string>& refused :
       {std::vector<std::string>{"--game-version", "1", "--build", "2", "--channel", "Beta", "app", "store"},
        std::vector<std::string>{"--game-version", "1", "--build", "2", "--channel", "a/b", "app", "store"},
        std::vector<std::string>{"prune", "--keep", "1", "--channel", "beta", "store"}}) {
    EXPECT_THROW(parsePublishCommand(refused), UsageError) << ::testing::PrintToString(refused);
  }
}

}  // namespace
}  // namespace quill
