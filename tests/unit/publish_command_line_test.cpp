/*
 * Checks the publishing tool's command line on two levels. Some tests call parsePublishCommand
 * directly and compare the PublishCommand it returns, or the text of the UsageError it throws,
 * with expected values, mostly in tables; the paths they name need not exist. The others run the
 * built tool at QUILL_PUBLISH_EXE and look at its status, its output and its errors, publishing
 * small application folders from a temporary folder where they need a store. Messages are compared
 * word for word or in part, so rewording one in the parser means changing it here too.
 */
#include <gmock/gmock.h>

#include <functional>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "platform/file_io.h"
#include "platform/install_lock.h"
#include "platform/path_files.h"
#include "publish/command_line.h"
#include "support/child_process.h"
#include "support/full_match.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace quill {
namespace {

using ::testing::HasSubstr;
using Args = std::vector<std::string>;

// Goes through the commands one by one, mixing "--name value" with "--name=value" and putting
// options before, between and after the folders, since neither the form nor the place may matter.
TEST(PublishCommandLine, ReadsEveryOptionInBothForms) {
  const PublishCommand command =
      parsePublishCommand({"--game-version", "0.3.0", "--build=11", "--protocol", "2", "--min-launcher=3", "--launcher",
                           "l.zip", "--launcher-version", "4", "Quillmoor.app", "store"});
  ASSERT_EQ(command.action, PublishCommand::Action::publish);
  const PublishRequest& request = command.request;
  EXPECT_EQ(request.version, "0.3.0");
  EXPECT_EQ(request.build, 11);
  EXPECT_EQ(request.protocol, 2);
  EXPECT_EQ(request.minLauncher, 3);
  EXPECT_EQ(request.launcherArchive, std::filesystem::path("l.zip"));
  EXPECT_EQ(request.launcherVersion, 4);
  EXPECT_EQ(request.appDir, "Quillmoor.app");
  EXPECT_EQ(request.storeDir, "store");

  EXPECT_EQ(parsePublishCommand({"--help"}).action, PublishCommand::Action::help);
  // Help wins over what is missing: this line has neither a build nor folders, which would be
  // refused without it.
  EXPECT_EQ(parsePublishCommand({"--game-version", "1", "--help"}).action, PublishCommand::Action::help);
  EXPECT_EQ(parsePublishCommand({"--version"}).action, PublishCommand::Action::version);

  const PublishCommand pruning = parsePublishCommand({"prune", "--keep=3", "--dry-run", "store"});
  ASSERT_EQ(pruning.action, PublishCommand::Action::prune);
  EXPECT_EQ(pruning.prune.keep, 3);
  EXPECT_TRUE(pruning.prune.dryRun);
  EXPECT_EQ(pruning.prune.store, "store");
  // The store may come before the options, and a prune is in earnest unless told otherwise.
  EXPECT_FALSE(parsePublishCommand({"prune", "store", "--keep", "2"}).prune.dryRun);

  const PublishCommand signing = parsePublishCommand({"--game-version", "1", "--build", "2", "--sign-key=k.pem",
                                                      "--allow-rollback", "--valid-for", "30d", "app", "store"});
  EXPECT_EQ(signing.request.signKey, std::filesystem::path("k.pem"));
  EXPECT_TRUE(signing.request.allowRollback);
  EXPECT_EQ(signing.request.validFor, std::chrono::days(30));
  // The first command gave neither this option nor the signing ones checked further down, so it
  // shows that they stay unset.
  EXPECT_FALSE(command.request.validFor.has_value());
  // Every unit a validity may be given in.
  for (const auto& [text, seconds] : std::vector<std::pair<std::string, std::int64_t>>{
           {"45s", 45}, {"90m", 5400}, {"12h", 43'200}, {"1d", 86'400}, {"2w", 1'209'600}}) {
    // The parsed time is counted in seconds: 90m is 90 × 60 = 5400, and 2w is 14 × 86,400 =
    // 1,209,600.
    EXPECT_EQ(
        parsePublishCommand({"resign", "--sign-key", "k.pem", "--valid-for=" + text, "store"}).resign.validFor.count(),
        seconds)
        << text;
  }
  const PublishCommand resigning = parsePublishCommand({"resign", "store", "--valid-for", "7d", "--sign-key", "k.pem"});
  ASSERT_EQ(resigning.action, PublishCommand::Action::resign);
  EXPECT_EQ(resigning.resign.store, "store");
  EXPECT_EQ(resigning.resign.signKey, "k.pem");
  EXPECT_FALSE(command.request.signKey.has_value());
  EXPECT_FALSE(command.request.allowRollback);
  const PublishCommand keygen = parsePublishCommand({"keygen", "keys/signing.pem"});
  ASSERT_EQ(keygen.action, PublishCommand::Action::keygen);
  EXPECT_EQ(keygen.keyFile, "keys/signing.pem");

  const PublishCommand uploading = parsePublishCommand({"upload", "store", "s3:bucket/game"});
  ASSERT_EQ(uploading.action, PublishCommand::Action::upload);
  EXPECT_EQ(uploading.upload.store, "store");
  EXPECT_EQ(uploading.upload.remote, "s3:bucket/game");
  EXPECT_TRUE(uploading.upload.verify);
  // Checking the upload is the default and the flag turns it off. A remote may be a bare name with
  // its colon and no path.
  EXPECT_FALSE(parsePublishCommand({"upload", "--no-verify", "store", "remote:"}).upload.verify);

  const PublishCommand verifying = parsePublishCommand({"verify", "--public-key", "k.pem.pub", "store"});
  ASSERT_EQ(verifying.action, PublishCommand::Action::verify);
  EXPECT_EQ(verifying.verify.store, "store");
  EXPECT_EQ(verifying.verify.publicKey, std::filesystem::path("k.pem.pub"));
  EXPECT_FALSE(parsePublishCommand({"verify", "store"}).verify.publicKey.has_value());
}

// Reads the settings for compressed copies, packs and patches: first their defaults, then values
// given in both forms, then the refusals with the message each must carry.
TEST(PublishCommandLine, ReadsTheStoreExtensionsOptions) {
  // Puts the options in front of a publish that is complete without them, so a refusal can only
  // come from the options under test.
  const auto settingsOf = [](Args options) {
    Args arguments{"--game-version", "1", "--build", "2", "app", "store"};
    arguments.insert(arguments.begin(), options.begin(), options.end());
    return parsePublishCommand(arguments).request.extension;
  };
  const ExtensionSettings defaults = settingsOf({});
  EXPECT_TRUE(defaults.compress);
  EXPECT_TRUE(defaults.packs);
  EXPECT_EQ(defaults.level, 3);
  // Sizes are kept in bytes: 2 << 20 is 2,097,152, or 2M, and 64 << 10 is 65,536, or 64K.
  EXPECT_EQ(defaults.packSize, 2 << 20);
  EXPECT_EQ(defaults.packBelow, 64 << 10);
  const ExtensionSettings given = settingsOf({"--compress-level=19", "--pack-size", "512K", "--pack-below=4096"});
  EXPECT_EQ(given.level, 19);
  EXPECT_EQ(given.packSize, 512 << 10);
  // Without a letter the number is taken as bytes; K stands for 1024 of them, as 512K above shows.
  EXPECT_EQ(given.packBelow, 4096);
  // Both sizes at their upper limits, which still pass; the table below has 17M and 9M refused.
  EXPECT_EQ(settingsOf({"--pack-size", "16M", "--pack-below", "8M"}).packSize, 16 << 20);
  EXPECT_TRUE(defaults.patches);
  EXPECT_EQ(defaults.patchesFrom, 3);
  EXPECT_EQ(defaults.patchLevel, 9);
  const ExtensionSettings patching = settingsOf({"--patches-from=5", "--patch-level", "19"});
  EXPECT_EQ(patching.patchesFrom, 5);
  EXPECT_EQ(patching.patchLevel, 19);
  EXPECT_EQ(patching.level, 3) << "the copies' level is another";
  const ExtensionSettings off = settingsOf({"--no-compress", "--no-packs", "--no-patches"});
  EXPECT_FALSE(off.compress || off.packs || off.patches);

  // Two kinds of refusal meet here: a value that cannot be read and one that is out of range. 16M
  // is 16,384K, so 16385K is just over the limit, while 0, a sign, a lower-case k or an unknown
  // unit such as G counts as unreadable. The other rows pair a setting with the flag that switches
  // its feature off. Messages are matched in part, so a row may give only the beginning.
  const std::vector<std::pair<Args, std::string>> refused = {
      {{"--compress-level", "0"}, "--compress-level is from 1 to 19, not 0"},
      {{"--compress-level", "20"}, "--compress-level is from 1 to 19, not 20"},
      {{"--compress-level", "fast"}, "--compress-level takes a whole number"},
      {{"--pack-size", "17M"}, "--pack-size is at most 16M, not \"17M\""},
      {{"--pack-size", "16385K"}, "--pack-size is at most 16M"},
      {{"--pack-below", "9M"}, "--pack-below is at most 8M"},
      {{"--pack-size", "2G"}, "--pack-size takes a size such as 64K or 2M"},
      {{"--pack-size", "0"}, "--pack-size takes a size such as 64K or 2M"},
      {{"--pack-size", "M"}, "--pack-size takes a size such as 64K or 2M"},
      {{"--pack-size", "-1M"}, "--pack-size takes a size such as 64K or 2M"},
      {{"--pack-below", "64k"}, "--pack-below takes a size such as 64K or 2M"},
      {{"--compress-level", "5", "--no-compress"}, "--compress-level and --no-compress contradict each other"},
      {{"--no-packs", "--pack-below", "1K"}, "--pack-size and --pack-below need packs"},
      {{"--patches-from", "0"}, "--patches-from needs at least 1; --no-patches makes none"},
      {{"--patches-from", "two"}, "--patches-from takes a whole number"},
      {{"--patch-level", "20"}, "--patch-level is from 1 to 19, not 20"},
      {{"--no-patches", "--patch-level", "3"}, "--patches-from and --patch-level need patches"},
      {{"--patches-from=2", "--no-patches"}, "--patches-from and --patch-level need patches"},
  };
  for (const auto& [options, message] : refused) {
    try {
      settingsOf(options);
      // Reached only when nothing was thrown. It records the failure without leaving the test, so
      // the remaining rows are still tried.
      ADD_FAILURE() << "accepted " << ::testing::PrintToString(options);
    } catch (const UsageError& error) {
      EXPECT_THAT(error.what(), HasSubstr(message)) << ::testing::PrintToString(options);
    }
  }
}

// Publishes the same folder twice into separate stores, without and with the extension, and
// matches the whole output, so that a line too many fails as surely as a wrong number.
TEST(PublishCommandLine, ThePublishSaysWhatTheExtensionSavedOnALineOfItsOwn) {
  testing::TempDir dir;
  testing::writeFile(dir / "Q.app/Contents/MacOS/Q", std::string("#!/bin/sh\n"));
  std::filesystem::permissions(dir / "Q.app/Contents/MacOS/Q", std::filesystem::perms(0755));
  testing::writeFile(dir / "Q.app/Contents/Resources/a.txt", std::string(5000, 'a'));
  // At 100,000 bytes this file is over the default pack limit of 65,536, while the script and
  // a.txt are under it. The three sizes add up to 10 + 5000 + 100,000 = 105,010.
  testing::writeFile(dir / "Q.app/Contents/Resources/b.txt", std::string(100'000, 'b'));
  // Ends with an open quote: each call adds the path of its store and the closing quote.
  const std::string publish = "'" QUILL_PUBLISH_EXE "' --game-version 1 --build 1 '" + (dir / "Q.app").string() + "' '";
  // Patches need no switch here, as the store is new and has no earlier build to patch against.
  const auto plain = testing::runCommand(publish + (dir / "plain").string() + "' --no-compress --no-packs", false);
  EXPECT_EQ(plain.status, 0);
  EXPECT_THAT(plain.output, testing::FullyMatches("published Q.app 1 \\(build 1\\): 3 files, 105010 bytes; "
                                                  "3 new objects, 105010 new bytes\n"));
  const auto extended = testing::runCommand(publish + (dir / "store").string() + "'", false);
  EXPECT_EQ(extended.status, 0);
  // The five objects are the three files, one compressed copy and one pack that holds the two
  // small files.
  EXPECT_THAT(extended.output, testing::FullyMatches("published Q.app 1 \\(build 1\\): 3 files, 105010 bytes; "
                                                     "5 new objects, [0-9]+ new bytes\n"
                                                     "extension: 1 compressed copy \\(saving [0-9]+ bytes\\), "
                                                     "1 pack of 2 files \\(saving [0-9]+ bytes\\)\n"));
}

// Publishes builds 1, 2 and 3 into one store and watches the end of the extension's line, which
// must name the earlier builds patched against and be absent where there are none.
TEST(PublishCommandLine, TheExtensionsLineSaysWhatPatchesThePublishMade) {
  testing::TempDir dir;
  testing::writeFile(dir / "Q.app/Contents/MacOS/Q", std::string("#!/bin/sh\n"));
  std::filesystem::permissions(dir / "Q.app/Contents/MacOS/Q", std::filesystem::perms(0755));
  std::string noise(100'000, '\0');
  // The bytes come from arithmetic on the index alone, so they vary from one to the next and yet
  // are the same in every run.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  const auto publish = [&](int build, const std::string& options = "") {
    // Flips one bit at 1000 times the build. The lambda holds the noise by reference, so earlier
    // flips stay: build 2 has those at 1000 and 2000 and differs from build 1 in a single byte.
    noise[static_cast<std::size_t>(1000 * build)] ^= 1;  // a little changed in each build
    testing::writeFile(dir / "Q.app/Contents/Resources/c.bin", noise);
    return testing::runCommand("'" QUILL_PUBLISH_EXE "' --game-version 1 --build " + std::to_string(build) + " '" +
                                   (dir / "Q.app").string() + "' '" + (dir / "store").string() + "' " + options,
                               false);
  };
  // The part that these lines share. The counts of objects and bytes saved are left open, because
  // only the clause about patches behind it is under test; the total is fixed at 100,000 + 10
  // bytes.
  const std::string head =
      "published Q.app 1 \\(build [0-9]\\): 2 files, 100010 bytes; [0-9]+ new objects, [0-9]+ new bytes\n"
      "extension: [0-9]+ compressed (copy|copies) \\(saving [0-9]+ bytes\\), [0-9]+ packs? of [0-9]+ files? "
      "\\(saving [0-9]+ bytes\\)";
  EXPECT_THAT(publish(1).output, testing::FullyMatches(head + "\n")) << "no history, no patches";
  EXPECT_THAT(publish(2).output, testing::FullyMatches(head + ", 1 patch against build 1 \\(saving [0-9]+ bytes\\)\n"));
  // Sets aside the store as it is after build 2, so that build 3 can be published on the same
  // history twice, with patches and then without.
  std::filesystem::copy(dir / "store", dir / "copy", std::filesystem::copy_options::recursive);
  // One patch from each earlier build, both for c.bin, as the script never changes. The builds are
  // named in rising order.
  EXPECT_THAT(publish(3).output,
              testing::FullyMatches(head + ", 2 patches against builds 1, 2 \\(saving [0-9]+ bytes\\)\n"));
  std::filesystem::remove_all(dir / "store");
  std::filesystem::rename(dir / "copy", dir / "store");
  EXPECT_THAT(publish(3, "--no-patches").output, testing::FullyMatches(head + "\n"));
}

// Pairs command lines with a part of the message that must refuse them. The point is which rule
// speaks, so a row that goes wrong in two ways also fixes the order in which the rules are tried.
TEST(PublishCommandLine, RefusesWhatItCannotActOn) {
  struct Case {
    Args arguments;
    const char* message;
  };
  // An option that is unknown to one command may be right for another: prune refuses --build and
  // verify refuses --sign-key by the same message as a misspelt name, with a suggestion only where
  // a known option is close.
  const std::vector<Case> cases = {
      {{"--version", "0.3.0", "--build", "11", "app", "store"}, "give the game's version with --game-version TEXT"},
      {{"--game-version", "0.3.0", "--biuld", "11", "app", "store"}, "unknown option --biuld (did you mean --build?)"},
      {{"--game-version", "0.3.0", "--build", "eleven", "app", "store"},
       "--build takes a whole number, not \"eleven\""},
      {{"--game-version", "0.3.0", "app", "store"}, "--game-version and --build are required"},
      {{"--game-version", "0.3.0", "--build", "11", "app"}, "APP_DIR and STORE_DIR are required"},
      {{"--game-version", "0.3.0", "--build", "11", "--launcher", "l.zip", "app", "store"},
       "--launcher and --launcher-version go together"},
      {{"Q.app", "store", "--build"}, "--build needs a value"},
      {{"prune", "store"}, "prune needs --keep N"},
      {{"prune", "--keep", "0", "store"}, "--keep needs at least 1"},
      {{"prune", "--keep", "2"}, "prune needs STORE_DIR"},
      {{"prune", "--keep", "2", "--build", "3", "store"}, "unknown option --build"},
      {{"upload", "store"}, "upload needs STORE_DIR and REMOTE"},
      {{"keygen"}, "keygen needs KEYFILE"},
      {{"keygen", "a", "b"}, "keygen needs KEYFILE"},
      {{"upload", "--dry-run", "store", "remote:"}, "unknown option --dry-run"},
      {{"--game-version", "1", "--build", "2", "--valid-for", "30d", "app", "store"}, "--valid-for needs --sign-key"},
      {{"--game-version", "1", "--build", "2", "--sign-key", "k", "--allow-rollback", "app", "store"},
       "--allow-rollback needs --valid-for"},
      {{"resign", "--sign-key", "k", "store"}, "resign needs --sign-key KEYFILE and --valid-for TIME"},
      {{"resign", "--valid-for", "1d", "store"}, "resign needs --sign-key KEYFILE and --valid-for TIME"},
      {{"resign", "--sign-key", "k", "--valid-for", "1d"}, "resign needs STORE_DIR"},
      {{"verify"}, "verify needs STORE_DIR"},
      {{"verify", "--sign-key", "k", "store"}, "unknown option --sign-key"},
      // Of two mistakes, the one named is the same whatever their order: the request's own
      // before those of the copies and packs, and those before the patches'.
      {{"--compress-level", "0", "app", "store"}, "--game-version and --build are required"},
      {{"--patch-level", "20", "--no-compress", "--compress-level", "3", "--game-version", "1", "--build", "2", "app",
        "store"},
       "--compress-level and --no-compress contradict each other"},
      {{"--patches-from", "0", "--no-packs", "--pack-size", "1K", "--game-version", "1", "--build", "2", "app",
        "store"},
       "--pack-size and --pack-below need packs"},
  };
  // What a validity must look like.
  for (const std::string text : {"30", "d", "0d", "-1d", "1.5d", "1y", "30 d", "1dd", "99999999999999999999d"}) {
    // The texts lack a unit or a number, are zero, negative or fractional, or have something
    // extra. The last one has twenty digits, too many for a 64-bit integer, and must be refused
    // rather than wrap round to some other time.
    try {
      parsePublishCommand({"resign", "--sign-key", "k", "--valid-for", text, "store"});
      ADD_FAILURE() << "accepted " << text;
    } catch (const UsageError& error) {
      EXPECT_THAT(error.what(), HasSubstr("--valid-for takes a time such as 30d or 12h")) << text;
    }
  }
  // 36,526 days is one more than 100 × 365.25 = 36,525. The text is well formed, so it gets a
  // message about its length and not the one about its form.
  try {
    parsePublishCommand({"resign", "--sign-key", "k", "--valid-for", "36526d", "store"});
    ADD_FAILURE() << "accepted more than a century";
  } catch (const UsageError& error) {
    EXPECT_THAT(error.what(), HasSubstr("--valid-for is longer than a century"));
  }
  for (const auto& testCase : cases) {
    try {
      parsePublishCommand(testCase.arguments);
      ADD_FAILURE() << "accepted " << ::testing::PrintToString(testCase.arguments);
    } catch (const UsageError& error) {
      EXPECT_THAT(error.what(), HasSubstr(testCase.message)) << ::testing::PrintToString(testCase.arguments);
    }
  }
}

// Every option against every command: one that takes it reads it in both forms, into the
// request that command reads; any other refuses it as unknown, naming the nearest of its
// own options where one is only a slip away.
TEST(PublishCommandLine, EachOptionIsTakenByItsCommandsAndRefusedByTheOthers) {
  using Action = PublishCommand::Action;
  // A command's word and the least it takes to be accepted, so that whatever is refused later is
  // due to the option added to it.
  struct Command {
    Action action;
    Args name;   // none for a publish
    Args needs;  // what it needs besides any option
  };
  const std::vector<Command> commands = {
      {Action::publish, {}, {"--game-version", "1", "--build", "2", "app", "store"}},
      {Action::resign, {"resign"}, {"--sign-key", "k", "--valid-for", "1d", "store"}},
      {Action::prune, {"prune"}, {"--keep", "2", "store"}},
      {Action::verify, {"verify"}, {"store"}},
      {Action::upload, {"upload"}, {"store", "remote:"}},
      {Action::keygen, {"keygen"}, {"key"}},
  };
  // One option with a value to try. takenBy decides whether a command must read it or refuse it,
  // and read looks for the value in the parsed result.
  struct Option {
    std::string name;
    std::string value;  // none: a flag
    std::set<Action> takenBy;
    std::function<bool(const PublishCommand&)> read;  // what it says is where its command reads it
    Args with = {};                                   // what the commands that take it need beside it
    bool alone = false;                               // given with nothing else
  };
  // Values are chosen to differ from what would be there anyway, such as level 7 where the default
  // is 3, so an option that was dropped would be noticed. A new option needs a row here, with
  // companions in "with" if it is refused when given by itself.
  const std::vector<Option> options = {
      {"--game-version", "0.9", {Action::publish}, [](const auto& c) { return c.request.version == "0.9"; }},
      {"--build", "7", {Action::publish}, [](const auto& c) { return c.request.build == 7; }},
      {"--protocol", "5", {Action::publish}, [](const auto& c) { return c.request.protocol == 5; }},
      {"--min-launcher", "6", {Action::publish}, [](const auto& c) { return c.request.minLauncher == 6; }},
      {"--launcher",
       "l.zip",
       {Action::publish},
       [](const auto& c) { return c.request.launcherArchive == std::filesystem::path("l.zip"); },
       {"--launcher-version", "4"}},
      {"--launcher-version",
       "4",
       {Action::publish},
       [](const auto& c) { return c.request.launcherVersion == 4; },
       {"--launcher", "l.zip"}},
      {"--sign-key",
       "s.pem",
       {Action::publish, Action::resign},
       [](const auto& c) {
         // The key goes into the request of the command that was given and not into the other: a
         // resign must leave the publish request's key unset.
         return c.action == Action::resign ? c.resign.signKey == "s.pem" && !c.request.signKey
                                           : c.request.signKey == std::filesystem::path("s.pem");
       }},
      {"--valid-for",
       "2h",
       {Action::publish, Action::resign},
       [](const auto& c) {
         // A resign already has 1d among its needs and the option comes after it, so reading two
         // hours also shows that the later of two values counts.
         return c.action == Action::resign ? c.resign.validFor == std::chrono::hours(2) && !c.request.validFor
                                           : c.request.validFor == std::chrono::hours(2);
       },
       {"--sign-key", "k"}},
      {"--allow-rollback",
       "",
       {Action::publish},
       [](const auto& c) { return c.request.allowRollback; },
       {"--sign-key", "k", "--valid-for", "1d"}},
      {"--compress-level", "7", {Action::publish}, [](const auto& c) { return c.request.extension.level == 7; }},
      {"--no-compress", "", {Action::publish}, [](const auto& c) { return !c.request.extension.compress; }},
      {"--pack-size", "1M", {Action::publish}, [](const auto& c) { return c.request.extension.packSize == 1 << 20; }},
      {"--pack-below", "1K", {Action::publish}, [](const auto& c) { return c.request.extension.packBelow == 1024; }},
      {"--no-packs", "", {Action::publish}, [](const auto& c) { return !c.request.extension.packs; }},
      {"--patches-from", "2", {Action::publish}, [](const auto& c) { return c.request.extension.patchesFrom == 2; }},
      {"--patch-level", "4", {Action::publish}, [](const auto& c) { return c.request.extension.patchLevel == 4; }},
      {"--no-patches", "", {Action::publish}, [](const auto& c) { return !c.request.extension.patches; }},
      {"--keep", "5", {Action::prune}, [](const auto& c) { return c.prune.keep == 5; }},
      {"--dry-run", "", {Action::prune}, [](const auto& c) { return c.prune.dryRun; }},
      {"--public-key",
       "p.pub",
       {Action::verify},
       [](const auto& c) { return c.verify.publicKey == std::filesystem::path("p.pub"); }},
      {"--no-verify", "", {Action::upload}, [](const auto& c) { return !c.upload.verify; }},
      {"--replace-app", "", {Action::publish}, [](const auto& c) { return c.request.replaceApp; }},
      {"--json",
       "",
       {Action::publish, Action::resign, Action::prune, Action::verify, Action::upload},
       [](const auto& c) { return c.output.json && !c.output.quiet; }},
      {"--quiet",
       "",
       {Action::publish, Action::resign, Action::prune, Action::verify, Action::upload, Action::keygen},
       [](const auto& c) { return c.output.quiet && !c.output.json; }},
      {"--help",
       "",
       {Action::publish, Action::resign, Action::prune, Action::verify, Action::upload, Action::keygen},
       [](const auto& c) { return c.action == Action::help; }},
      {"--version", "", {Action::publish}, [](const auto& c) { return c.action == Action::version; }, {}, true},
  };
  // The nearest option that a command which does not take one names instead.
  const std::map<std::string, std::string> nearest = {{"--keep", "--help"}};
  // Gives the message of the refusal, or "accepted" if there was none. A line wrongly taken then
  // shows up as a mismatch of texts, and the loops go on.
  const auto refusal = [](Args arguments) -> std::string {
    try {
      parsePublishCommand(arguments);
    } catch (const UsageError& error) {
      return error.what();
    }
    return "accepted";
  };
  for (const Option& option : options) {
    for (const Command& command : commands) {
      Args arguments = command.name;
      // An option marked alone gets no needs beside it: --version next to a publish's options is
      // refused with a pointer to --game-version, as an earlier test checks.
      if (!option.alone) arguments.insert(arguments.end(), command.needs.begin(), command.needs.end());
      SCOPED_TRACE(option.name + " in " + ::testing::PrintToString(arguments));
      // Builds the line in a fixed order: the command with its needs, the option's companions,
      // then the option itself. Companions go only to commands that take the option, as the others
      // would refuse the companion first and hide the message expected. The option must come last,
      // so that when its value is left out no later word can pass for it.
      const auto with = [&](Args more) {
        Args given = arguments;
        if (option.takenBy.contains(command.action)) given.insert(given.end(), option.with.begin(), option.with.end());
        given.insert(given.end(), more.begin(), more.end());
        return given;
      };
      const Args spaced = option.value.empty() ? Args{option.name} : Args{option.name, option.value};
      if (!option.takenBy.contains(command.action)) {
        // Of the options refused here only --keep resembles one that the refusing commands do
        // take: --help differs from it in two letters. For the rest the message must end without a
        // suggestion.
        const auto near = nearest.find(option.name);
        const std::string unknown = "unknown option " + option.name +
                                    (near == nearest.end() ? "" : " (did you mean " + near->second + "?)");
        EXPECT_EQ(refusal(with(spaced)), unknown);
        // A command that does not take the option has nothing more to show: the checks below are
        // about reading its value.
        continue;
      }
      // After recording a refusal this returns true, so that the EXPECT_TRUE around the call does
      // not report the same failure a second time.
      const auto reads = [&](const Args& given) {
        try {
          return option.read(parsePublishCommand(given));
        } catch (const UsageError& error) {
          ADD_FAILURE() << "refused " << ::testing::PrintToString(given) << ": " << error.what();
          return true;
        }
      };
      EXPECT_TRUE(reads(with(spaced)));
      // A flag must refuse a value joined to it by "=", while an option with a value must work in
      // both forms and refuse to stand at the end of the line without one.
      if (option.value.empty()) {
        EXPECT_EQ(refusal(with({option.name + "=v"})), "option " + option.name + " takes no value");
      } else {
        EXPECT_TRUE(reads(with({option.name + "=" + option.value})));
        EXPECT_EQ(refusal(with({option.name})), option.name + " needs a value");
      }
      // Cuts off the last letter, so --build becomes --buil, and expects the full name as the
      // suggestion. No value follows even where the option takes one, because the unknown name
      // must be refused before a value is looked for.
      const std::string slip = option.name.substr(0, option.name.size() - 1);
      EXPECT_EQ(refusal(with({slip})), "unknown option " + slip + " (did you mean " + option.name + "?)");
    }
  }
}

// The flags for quiet and JSON output may come before the command word or after it, so the first
// word of the line is not always the command. A line without a command word is a publish.
TEST(PublishCommandLine, ReadsTheCommandWordWithTheToolWideFlagsOnEitherSide) {
  using Action = PublishCommand::Action;
  struct Case {
    Args arguments;
    Action action;
    bool json;
    bool quiet;
  };
  // The third row gives both flags at once: they are read independently, and neither switches the
  // other off.
  const std::vector<Case> cases = {
      {{"-q", "verify", "store"}, Action::verify, false, true},
      {{"verify", "-q", "store"}, Action::verify, false, true},
      {{"--json", "--quiet", "prune", "--keep", "2", "store"}, Action::prune, true, true},
      {{"prune", "--keep", "2", "store", "--json"}, Action::prune, true, false},
      {{"-q", "keygen", "k.pem"}, Action::keygen, false, true},
      {{"--json", "--game-version", "1", "--build", "2", "Q.app", "store"}, Action::publish, true, false},
      {{"Q.app", "store", "--build", "2", "--game-version", "1", "-q"}, Action::publish, false, true},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(::testing::PrintToString(testCase.arguments));
    const PublishCommand command = parsePublishCommand(testCase.arguments);
    EXPECT_EQ(command.action, testCase.action);
    EXPECT_EQ(command.output.json, testCase.json);
    EXPECT_EQ(command.output.quiet, testCase.quiet);
  }
  // The flag in front must not be counted as the command or as the folder, so the store is still
  // the word behind verify.
  EXPECT_EQ(parsePublishCommand({"-q", "verify", "store"}).verify.store, "store");
  // A value is a value, whatever it looks like.
  const PublishCommand odd = parsePublishCommand({"--game-version", "-q", "--build", "2", "Q.app", "store"});
  EXPECT_EQ(odd.request.version, "-q");
  EXPECT_FALSE(odd.output.quiet);

  // Here the whole message is compared, so a row without a suggestion also shows that none was
  // offered. A first word that is neither a command nor a folder named NAME.app is taken for a
  // mistyped command; "frobnicate" resembles none, so the message says what a build looks like
  // instead.
  const std::vector<std::pair<Args, std::string>> refused = {
      {{"prun", "x"}, "unknown command 'prun' (did you mean 'prune'?)"},
      {{"-q", "verfy", "store"}, "unknown command 'verfy' (did you mean 'verify'?)"},
      {{"uplaod", "store", "remote:"}, "unknown command 'uplaod' (did you mean 'upload'?)"},
      {{"frobnicate", "store"}, "unknown command 'frobnicate'; a build to publish is a folder named NAME.app"},
      {{"verify", "-x", "store"}, "unknown option -x"},
      {{"-v", "--game-version", "1", "--build", "2", "Q.app", "store"}, "unknown option -v"},
      {{"--json", "keygen", "k.pem"}, "unknown option --json"},
  };
  for (const auto& [arguments, message] : refused) {
    try {
      parsePublishCommand(arguments);
      ADD_FAILURE() << "accepted " << ::testing::PrintToString(arguments);
    } catch (const UsageError& error) {
      EXPECT_STREQ(error.what(), message.c_str()) << ::testing::PrintToString(arguments);
    }
  }
}

#ifndef _WIN32  // standard error kept apart by the shell
TEST(PublishCommandLine, AUsageErrorIsOneLineAndAPointerToTheHelp) {
  testing::TempDir dir;
  const auto run = [&](const std::string& arguments) {
    // Standard error into a file of its own; the output alone comes back.
    const auto status =
        testing::runCommand("('" QUILL_PUBLISH_EXE "' " + arguments + " 2>'" + (dir / "errors").string() + "')");
    // Each run writes the errors file anew, so it is read here, before the next run replaces it.
    return std::tuple(status.status, status.output, readFile(dir / "errors"));
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"prun x", "unknown command 'prun' (did you mean 'prune'?)"},
      {"-q verfy store", "unknown command 'verfy' (did you mean 'verify'?)"},
      {"--game-version 1 --biuld 2 Q.app store", "unknown option --biuld (did you mean --build?)"},
      {"prune store", "prune needs --keep N"},
  };
  for (const auto& [arguments, message] : cases) {
    const auto [status, output, errors] = run(arguments);
    // Status 2 stands for a command line that the tool cannot act on; the verify below is well
    // formed but fails in its work, and ends with 1.
    EXPECT_EQ(status, 2) << arguments;
    EXPECT_EQ(output, "") << arguments;
    // The equality covers the whole stream: the message after the tool's name, the pointer to the
    // help, and nothing else.
    EXPECT_EQ(errors, "quillmoor-publish: " + message + "\nTry 'quillmoor-publish --help'.\n") << arguments;
  }
  // Quiet and bare, a verify of no store says what is wrong rather than what a publish needs.
  const auto [status, output, errors] = run("-q verify '" + (dir / "none").string() + "'");
  EXPECT_EQ(status, 1);
  // Under -q the output stays empty even on failure; the reason goes to standard error.
  EXPECT_EQ(output, "");
  EXPECT_THAT(errors, HasSubstr("is not a store folder; the store was not verified\n"));
}
#endif

TEST(PublishCommandLine, TheToolAnswersHelpVersionAndMistakes) {
  auto run = testing::runCommand("'" QUILL_PUBLISH_EXE "' --help", false);
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.output, HasSubstr("--game-version TEXT"));
  run = testing::runCommand("'" QUILL_PUBLISH_EXE "' --version", false);
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.output, testing::FullyMatches("quillmoor-publish [0-9.]+\n"));
  // Neither path exists, and still the status is 2 and the message is about --game-version: the
  // options are judged before the folders are looked at.
  run = testing::runCommand("'" QUILL_PUBLISH_EXE "' --version 0.3.0 --build 11 /nonexistent/app /nonexistent/store");
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.output, HasSubstr("--game-version"));
}

// Holds the store's lock in the test's own process while prunes run as children. Two of them are
// ended by a signal as they wait, and must leave the store as it was; a last one is let through by
// releasing the lock.
TEST(PublishCommandLine, AStoreHeldByAnotherRunIsWaitedForAloudAndAnInterruptEndsTheWait) {
  testing::TempDir dir;
  testing::writeFile(dir / "Q.app/Contents/MacOS/Q", std::string("#!/bin/sh\n"));
  std::filesystem::permissions(dir / "Q.app/Contents/MacOS/Q", std::filesystem::perms(0755));
  const std::filesystem::path store = dir / "store";
  // The prunes need a real store. It gets a single build, so that --keep 1 has nothing to drop.
  ASSERT_EQ(testing::runCommand("'" QUILL_PUBLISH_EXE "' --game-version 1 --build 1 '" + (dir / "Q.app").string() +
                                "' '" + store.string() + "'")
                .status,
            0);
  // Maps the path of each regular file to its content, so that comparing two such maps finds a
  // file added, removed or changed.
  const auto storeFiles = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(store)) {
      if (entry.is_regular_file()) files[entry.path().string()] = readFile(entry.path());
    }
    return files;
  };
  const UniqueFd folder = openFolder(store);
  // Kept in an optional so that it can be released in the middle of the test. The folder's
  // descriptor is declared before it and so outlives it, and the snapshot is taken with the lock
  // already held, as it is when the waiters are checked.
  std::optional<InstallLock> held(std::in_place, folder.get(), ".lock", (store / ".lock").string());
  const auto before = storeFiles();
  // The waiter has to name the process that holds the lock, which here is the test itself.
  const std::string waiting = "quillmoor-publish: waiting for another run on this store (process " +
                              std::to_string(::getpid()) + ")\n";
  const std::vector<std::string> prune{QUILL_PUBLISH_EXE, "prune", "--keep", "1", store.string()};
#ifndef _WIN32  // signals are POSIX's; a Windows console's Ctrl+C is the interrupt watcher's own
  struct Case {
    int signal;
    int status;
  };
  // The statuses follow the shell's convention of 128 plus the signal's number: SIGINT is 2 and
  // gives 130, SIGTERM is 15 and gives 143.
  for (const Case item : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
    SCOPED_TRACE(item.signal);
    testing::ChildProcess waiter(prune);
    // Signal only once the message has been seen. Sent earlier, the signal could reach the child
    // while it is still starting, and the test would not be about an interrupted wait.
    ASSERT_TRUE(waiter.waitForErrors(waiting, std::chrono::seconds(1))) << waiter.errors();
    waiter.signal(item.signal);
    EXPECT_EQ(waiter.wait(), item.status);
    // The errors must be these two lines exactly, so the message about waiting is written once and
    // not repeated while the wait lasts.
    EXPECT_EQ(waiter.errors(),
              waiting + "quillmoor-publish: interrupted while waiting for the store's lock; pruning stopped\n");
    EXPECT_EQ(waiter.output(), "");
    EXPECT_EQ(storeFiles(), before);
  }
#endif
  // Once the store is free, the waiting run goes on.
  testing::ChildProcess waiter(prune);
  ASSERT_TRUE(waiter.waitForErrors(waiting, std::chrono::seconds(1)));
  // Destroys the lock, which is what the waiting child needs to go on; nothing is sent to it.
  held.reset();
  EXPECT_EQ(waiter.wait(), 0) << waiter.errors();
  // Zero objects, because the only build in the store is the one that --keep 1 keeps.
  EXPECT_THAT(waiter.output(), ::testing::StartsWith("removed 0 objects"));
}

}  // namespace
}  // namespace quill
