#include <gmock/gmock.h>

#include "publish/command_line.h"
#include "support/process.h"

namespace quill {
namespace {

using ::testing::HasSubstr;
using Args = std::vector<std::string>;

TEST(PublishCommandLine, ReadsEveryOptionInBothForms) {
  const PublishCommand command = parsePublishCommand(
      {"--game-version", "0.3.0", "--build=11", "--protocol", "2", "--min-launcher=3", "--launcher", "l.zip",
       "--launcher-version", "4", "Quillmoor.app", "store"});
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
  EXPECT_EQ(parsePublishCommand({"--game-version", "1", "--help"}).action, PublishCommand::Action::help);
  EXPECT_EQ(parsePublishCommand({"--version"}).action, PublishCommand::Action::version);

  const PublishCommand pruning = parsePublishCommand({"prune", "--keep=3", "--dry-run", "store"});
  ASSERT_EQ(pruning.action, PublishCommand::Action::prune);
  EXPECT_EQ(pruning.prune.keep, 3);
  EXPECT_TRUE(pruning.prune.dryRun);
  EXPECT_EQ(pruning.prune.store, "store");
  EXPECT_FALSE(parsePublishCommand({"prune", "store", "--keep", "2"}).prune.dryRun);

  const PublishCommand signing =
      parsePublishCommand({"--game-version", "1", "--build", "2", "--sign-key=k.pem", "--allow-rollback", "app", "store"});
  EXPECT_EQ(signing.request.signKey, std::filesystem::path("k.pem"));
  EXPECT_TRUE(signing.request.allowRollback);
  EXPECT_FALSE(command.request.signKey.has_value());
  EXPECT_FALSE(command.request.allowRollback);
  const PublishCommand keygen = parsePublishCommand({"keygen", "keys/signing.pem"});
  ASSERT_EQ(keygen.action, PublishCommand::Action::keygen);
  EXPECT_EQ(keygen.keyFile, "keys/signing.pem");

  const PublishCommand uploading = parsePublishCommand({"upload", "store", "s3:bucket/game"});
  ASSERT_EQ(uploading.action, PublishCommand::Action::upload);
  EXPECT_EQ(uploading.upload.store, "store");
  EXPECT_EQ(uploading.upload.remote, "s3:bucket/game");
}

TEST(PublishCommandLine, RefusesWhatItCannotActOn) {
  struct Case {
    Args arguments;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"--version", "0.3.0", "--build", "11", "app", "store"}, "give the game's version with --game-version TEXT"},
      {{"--game-version", "0.3.0", "--biuld", "11", "app", "store"}, "unknown option --biuld (did you mean --build?)"},
      {{"--game-version", "0.3.0", "--build", "eleven", "app", "store"}, "--build takes a whole number, not \"eleven\""},
      {{"--game-version", "0.3.0", "app", "store"}, "--game-version and --build are required"},
      {{"--game-version", "0.3.0", "--build", "11", "app"}, "APP_DIR and STORE_DIR are required"},
      {{"--game-version", "0.3.0", "--build", "11", "--launcher", "l.zip", "app", "store"},
       "--launcher and --launcher-version go together"},
      {{"app", "store", "--build"}, "--build needs a value"},
      {{"prune", "store"}, "prune needs --keep N"},
      {{"prune", "--keep", "0", "store"}, "--keep needs at least 1"},
      {{"prune", "--keep", "2"}, "prune needs STORE_DIR"},
      {{"prune", "--keep", "2", "--build", "3", "store"}, "unknown option --build"},
      {{"upload", "store"}, "upload needs STORE_DIR and REMOTE"},
      {{"keygen"}, "keygen needs KEYFILE"},
      {{"keygen", "a", "b"}, "keygen needs KEYFILE"},
      {{"upload", "--dry-run", "store", "remote:"}, "unknown option --dry-run"},
  };
  for (const auto& testCase : cases) {
    try {
      parsePublishCommand(testCase.arguments);
      ADD_FAILURE() << "accepted " << ::testing::PrintToString(testCase.arguments);
    } catch (const UsageError& error) {
      EXPECT_THAT(error.what(), HasSubstr(testCase.message)) << ::testing::PrintToString(testCase.arguments);
    }
  }
}

TEST(PublishCommandLine, TheToolAnswersHelpVersionAndMistakes) {
  auto run = testing::runCommand("'" QUILL_PUBLISH_EXE "' --help", false);
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.output, HasSubstr("--game-version TEXT"));
  run = testing::runCommand("'" QUILL_PUBLISH_EXE "' --version", false);
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.output, ::testing::MatchesRegex("quillmoor-publish [0-9.]+\n"));
  run = testing::runCommand("'" QUILL_PUBLISH_EXE "' --version 0.3.0 --build 11 /nonexistent/app /nonexistent/store");
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.output, HasSubstr("--game-version"));
}

}  // namespace
}  // namespace quill
