// What a run installs of the player's choice, and which rules of trust it sets aside.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/launcher_error.h"
#include "engine/core/run_choice.h"
#include "engine/sources/trust_check.h"
#include "formats/recorded_build.h"

namespace quill {
namespace {

using ::testing::HasSubstr;

const BuildRequest latest{BuildRequest::Kind::latest, 0};
BuildRequest number(std::int64_t build) { return {BuildRequest::Kind::number, build}; }

TEST(RunChoice, FollowsTheRecordUnlessThePlayerAsksForSomethingElse) {
  struct Case {
    const char* name;
    PlayerChoice recorded;
    ChoiceRequest request;
    std::string channel;
    std::optional<std::int64_t> pinned;
    bool asked;
  };
  const std::vector<Case> cases = {
      {"nothing recorded or asked", {}, {}, "default", std::nullopt, false},
      {"a channel recorded", {"beta", std::nullopt}, {}, "beta", std::nullopt, false},
      {"a pin recorded", {"beta", 12}, {}, "beta", 12, false},
      {"the recorded channel asked for again", {"beta", 12}, {"beta", std::nullopt}, "beta", 12, false},
      {"the default channel asked for", {"beta", 12}, {"default", std::nullopt}, "default", std::nullopt, true},
      {"another channel drops the pin", {std::nullopt, 7}, {"beta", std::nullopt}, "beta", std::nullopt, true},
      {"a build asked for", {}, {std::nullopt, number(5)}, "default", 5, true},
      {"the pinned build asked for again", {std::nullopt, 5}, {std::nullopt, number(5)}, "default", 5, false},
      {"latest ends a pin", {"beta", 5}, {std::nullopt, latest}, "beta", std::nullopt, true},
      {"latest without a pin", {}, {std::nullopt, latest}, "default", std::nullopt, false},
      {"a channel and a build of it", {"beta", 5}, {"nightly", number(3)}, "nightly", 3, true},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const RunChoice choice = runChoiceOf(testCase.recorded, testCase.request);
    EXPECT_EQ(choice.channel, testCase.channel);
    EXPECT_EQ(choice.pinned, testCase.pinned);
    EXPECT_EQ(choice.asked, testCase.asked);
  }
  // The default channel's newest build leaves no record at all.
  EXPECT_EQ(runChoiceOf({"beta", 3}, {"default", latest}).record(), PlayerChoice{});
  EXPECT_EQ(runChoiceOf({}, {"beta", number(3)}).record(), (PlayerChoice{"beta", 3}));
}

Manifest manifestOf(std::int64_t build, std::optional<std::string> channel = std::nullopt,
                    std::optional<std::int64_t> expires = std::nullopt) {
  Manifest manifest;
  manifest.build = build;
  manifest.channel = std::move(channel);
  manifest.expires = expires;
  return manifest;
}

// The message checkTrust refuses with, or nothing when it takes the manifest.
std::optional<std::string> refusal(const Manifest& manifest, const RunChoice& choice, ManifestTrust trust = {},
                                   std::int64_t highest = 20) {
  Manifest installed;
  installed.build = highest;
  try {
    checkTrust(trust, manifest, recordedBuildOf(installed, highest),
               std::chrono::system_clock::time_point(std::chrono::seconds(1000)), choice, "x.json");
    return std::nullopt;
  } catch (const LauncherError& error) {
    return error.what();
  }
}

TEST(RunChoice, APinTakesAnyExpiryAndAnAskedRunAnyBuildButTheFloorHolds) {
  RunChoice unasked;
  RunChoice asked;
  asked.asked = true;
  RunChoice pinned;
  pinned.pinned = 12;
  const Manifest expiredOld = manifestOf(12, std::nullopt, 999);
  EXPECT_THAT(refusal(expiredOld, unasked).value_or(""), HasSubstr("x.json refused: it expired at"));
  EXPECT_THAT(refusal(expiredOld, asked).value_or(""), HasSubstr("x.json refused: it expired at"));
  EXPECT_EQ(refusal(expiredOld, pinned), std::nullopt);

  const Manifest lower = manifestOf(12, std::nullopt, 5000);
  EXPECT_THAT(refusal(lower, unasked).value_or(""),
              HasSubstr("build 12 is older than build 20 installed here and is not marked as a rollback"));
  EXPECT_EQ(refusal(lower, asked), std::nullopt);
  EXPECT_EQ(refusal(lower, pinned), std::nullopt);
  for (const RunChoice& choice : {unasked, asked, pinned}) {
    EXPECT_THAT(refusal(lower, choice, {false, 13}).value_or(""),
                HasSubstr("build 12 is older than build 13, the oldest this launcher accepts"));
  }
  // A pin needs no expiry, even where every other manifest must carry one.
  EXPECT_EQ(refusal(manifestOf(12), pinned, {true, 0}), std::nullopt);
  EXPECT_THAT(refusal(manifestOf(21), unasked, {true, 0}).value_or(""), HasSubstr("carries no expiry time"));
}

TEST(RunChoice, AManifestOfAnotherChannelOrBuildIsRefusedSignedOrNot) {
  const auto refused = [](const Manifest& manifest, const RunChoice& choice) -> std::string {
    try {
      checkChoice(manifest, choice, "channels/beta/manifest.json");
      return "";
    } catch (const LauncherError& error) {
      return error.what();
    }
  };
  RunChoice beta;
  beta.channel = "beta";
  EXPECT_EQ(refused(manifestOf(3, "beta"), beta), "");
  EXPECT_EQ(refused(manifestOf(3), beta),
            "channels/beta/manifest.json refused: it is the manifest of the default channel, not of channel beta");
  EXPECT_EQ(refused(manifestOf(3, "nightly"), beta),
            "channels/beta/manifest.json refused: it is the manifest of channel nightly, not of channel beta");
  EXPECT_EQ(refused(manifestOf(3, "beta"), RunChoice{}),
            "channels/beta/manifest.json refused: it is the manifest of channel beta, not of the default channel");
  beta.pinned = 4;
  EXPECT_EQ(refused(manifestOf(3, "beta"), beta), "channels/beta/manifest.json refused: it holds build 3, not build 4");
}

}  // namespace
}  // namespace quill
