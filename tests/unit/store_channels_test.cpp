// The store's channels as the formats write and read them: names, places, the manifest's
// channel, the channel index and the player's choice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "formats/decode.h"
#include "formats/encode.h"
#include "formats/store_channels.h"

namespace quill {
namespace {

using ::testing::HasSubstr;

// The length bound is inclusive: 32 characters pass and 33 are refused. "default" passes because
// this rule judges only how a name is spelt; the manifest and the channel index refuse it by a
// rule of their own.
TEST(ChannelName, LowerCaseLettersDigitsAndDashesUpToThirtyTwo) {
  for (const std::string& name :
       std::vector<std::string>{"beta", "a", "0", "beta-2", "nightly-2027-01", std::string(32, 'x'), "default"}) {
    EXPECT_EQ(channelNameFault(name), std::nullopt) << name;
  }
  // The fault is compared whole, so a reworded message fails here. "-beta" holds only permitted
  // characters and therefore gets as far as the rule on the first one, while "b\xc3\xa9ta" fails
  // on the two bytes of its accented letter.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"", "is empty"},
      {std::string(33, 'x'), "is longer than 32 characters"},
      {"Beta", "may hold only lower-case letters, digits and \"-\""},
      {"be/ta", "may hold only lower-case letters, digits and \"-\""},
      {"..", "may hold only lower-case letters, digits and \"-\""},
      {"be ta", "may hold only lower-case letters, digits and \"-\""},
      {"b\xc3\xa9ta", "may hold only lower-case letters, digits and \"-\""},
      {"-beta", "must start with a letter or a digit"},
  };
  for (const auto& [name, fault] : refused) {
    EXPECT_EQ(channelNameFault(name), fault) << name;
    EXPECT_FALSE(isChannelName(name)) << name;
  }
}

// A name becomes a folder in these paths, which is why "/" and ".." must never pass as part of
// one. The tail is the same for both kinds of channel: build 12 is builds/12.json, with
// channels/beta/ in front for beta.
TEST(ChannelLayout, TheDefaultChannelIsTheRootAndTheOthersLieUnderChannels) {
  EXPECT_EQ(channelManifest("default"), "manifest.json");
  EXPECT_EQ(channelHistoryEntry("default", 12), "builds/12.json");
  EXPECT_EQ(channelManifest("beta"), "channels/beta/manifest.json");
  EXPECT_EQ(channelHistoryEntry("beta", 12), "channels/beta/builds/12.json");
  EXPECT_EQ(signatureOf("channels/beta/builds/12.json"), "channels/beta/builds/12.json.sig");
  EXPECT_EQ(signatureOf(storeChannelIndex), "channels.json.sig");
}

const std::string digest(64, 'a');
// The channel goes in as raw JSON, so a caller passes the quotes of a string itself and can also
// pass null or 7. Keys stand in alphabetical order without spaces, as encodeManifest writes them,
// which lets the round trip compare whole texts.
std::string manifestNaming(const std::string& channel) {
  return R"({"app":"Q.app","build":3,"channel":)" + channel + R"(,"files":[{"h":")" + digest +
         R"(","p":"a","s":1}],"version":"1"})";
}

TEST(ManifestChannel, IsReadWrittenAndNeverNamesTheDefaultChannel) {
  const std::string text = manifestNaming("\"beta\"");
  const Manifest manifest = decodeManifest(text);
  EXPECT_EQ(manifest.channel, "beta");
  EXPECT_EQ(encodeManifest(manifest), text);
  // The default channel's manifest is the plain one: no key at all.
  Manifest plain = manifest;
  plain.channel.reset();
  EXPECT_THAT(encodeManifest(plain), ::testing::Not(HasSubstr("channel")));
  // A null reads like a missing key, though the encoder writes only the missing key.
  EXPECT_EQ(decodeManifest(manifestNaming("null")).channel, std::nullopt);
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"\"default\"", "names the default channel, which is named by leaving the key out"},
      {"\"../beta\"", "is not a channel name"},
      {"\"Beta\"", "is not a channel name"},
      {"7", "must be a string"},
  };
  for (const auto& [value, problem] : refused) {
    SCOPED_TRACE(value);
    // The failure after the call is reached only when nothing was thrown; it is not fatal, so the
    // remaining values are still tried.
    try {
      decodeManifest(manifestNaming(value));
      ADD_FAILURE() << "taken";
    } catch (const FormatError& error) {
      EXPECT_THAT(error.what(), HasSubstr("Manifest: key \"channel\" " + problem));
    }
  }
}

TEST(ChannelIndex, ListsChannelNamesOnlyAndEachOnce) {
  EXPECT_EQ(decodeChannelIndex(R"({"channels":["beta","nightly"]})").channels,
            (std::vector<std::string>{"beta", "nightly"}));
  EXPECT_EQ(encodeChannelIndex({{"beta", "nightly"}}), R"({"channels":["beta","nightly"]})");
  // An empty list is a valid index, and a key not known here is passed over.
  EXPECT_TRUE(decodeChannelIndex(R"({"channels":[],"later":1})").channels.empty());
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"channels":["beta/../x"]})", "is not a channel name"},
      {R"({"channels":[".."]})", "is not a channel name"},
      {R"({"channels":["/etc"]})", "is not a channel name"},
      {R"({"channels":["default"]})", "names the default channel"},
      {R"({"channels":["beta","beta"]})", "lists channel beta twice"},
      {R"({"channels":"beta"})", "must be a list"},
      {R"({})", "is missing"},
      {R"({"channels":["beta"]} x)", "is not valid JSON"},
  };
  for (const auto& [text, problem] : refused) {
    SCOPED_TRACE(text);
    // The inner handler checks the message and throws again; without that EXPECT_THROW would see
    // no exception and fail.
    EXPECT_THROW(
        try { decodeChannelIndex(text); } catch (const FormatError& error) {
          EXPECT_THAT(error.what(), HasSubstr(problem));
          throw;
        },
        FormatError);
  }
}

TEST(PlayerChoice, ReadsBackWhatIsWritten) {
  // The channel and the build may each be absent without the other, so all four combinations make
  // the round trip.
  for (const PlayerChoice& choice :
       {PlayerChoice{"beta", 12}, PlayerChoice{"beta", std::nullopt}, PlayerChoice{std::nullopt, 12}, PlayerChoice{}}) {
    EXPECT_EQ(decodePlayerChoice(encodePlayerChoice(choice)), choice);
  }
  EXPECT_EQ(encodePlayerChoice({"beta", 12}), R"({"build":12,"channel":"beta"})");
  EXPECT_THROW(decodePlayerChoice(R"({"channel":"default"})"), FormatError);
  // A build in quotes is refused and not converted to a number.
  EXPECT_THROW(decodePlayerChoice(R"({"build":"12"})"), FormatError);
}

}  // namespace
}  // namespace quill
