// The player's choice of channel and build as the command line and the environment give
// it, and as the terminal and the window say it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/choice_setting.h"
#include "app/setting_error.h"
#include "app/transcript.h"
#include "texts/texts.h"

namespace quill {
namespace {

using ::testing::HasSubstr;
using Text = std::optional<std::string>;

// A given option wins over the variable: "default" as the option with "beta" in the variable
// yields "default". An empty variable counts as unset and gives an empty request, whereas an empty
// build is refused further down, so the two inputs treat "" differently.
TEST(ChoiceSetting, TheOptionBeforeTheVariableAndBuildsByNumberOrLatest) {
  struct Case {
    // The optional keeps an input that was not given apart from one given as empty text.
    Text option, variable, build;
    ChoiceRequest expected;
  };
  const std::vector<Case> cases = {
      {{}, {}, {}, {}},
      {"beta", {}, {}, {"beta", std::nullopt}},
      {{}, "beta", {}, {"beta", std::nullopt}},
      {"default", "beta", {}, {"default", std::nullopt}},
      {{}, "", {}, {}},
      {{}, {}, "12", {std::nullopt, BuildRequest{BuildRequest::Kind::number, 12}}},
      {"beta", {}, "latest", {"beta", BuildRequest{BuildRequest::Kind::latest, 0}}},
      {{}, {}, "previous", {std::nullopt, BuildRequest{BuildRequest::Kind::previous, 0}}},
  };
  for (const Case& testCase : cases) {
    EXPECT_EQ(choiceFrom(testCase.option, testCase.variable, testCase.build), testCase.expected);
  }
  // Each row leaves expected at its default, since a refusal gives no request to compare. The
  // messages name the source at fault, --channel or QUILL_CHANNEL, and are matched as parts of the
  // error text, so a row may quote just a piece of it. The name of 33 letters is one over the
  // limit of 32.
  const std::vector<std::pair<Case, std::string>> refused = {
      {{"Beta", {}, {}, {}}, "--channel takes a channel's name, and \"Beta\" may hold only lower-case letters"},
      {{{}, "../x", {}, {}}, "QUILL_CHANNEL takes a channel's name, and \"../x\" may hold only"},
      {{std::string(33, 'b'), {}, {}, {}}, "is longer than 32 characters"},
      {{{}, {}, "12x", {}}, "--build takes a build number, \"latest\" or \"previous\", not \"12x\""},
      {{{}, {}, "-3", {}}, "not \"-3\""},
      {{{}, {}, "", {}}, "not \"\""},
  };
  for (const auto& [testCase, message] : refused) {
    try {
      choiceFrom(testCase.option, testCase.variable, testCase.build);
      // Reached only if choiceFrom returns without throwing. The failure is recorded and the loop
      // goes on, so one accepted row does not hide the rows after it.
      ADD_FAILURE() << message;
    } catch (const SettingError& error) {
      EXPECT_THAT(error.what(), HasSubstr(message));
    }
  }
}

TEST(ChoiceSetting, TheSummarySaysTheChannelAndThePin) {
  std::vector<std::string> lines;
  // The three transcripts write into the same list, so the order of the calls below is the order
  // of the expected lines. Each view is copied into a string because the text behind it need not
  // outlive the call.
  const LineSink sink = [&](std::string_view line) { lines.emplace_back(line); };
  RunSummary summary{1.0, 10, 4};
  summary.channel = "beta";
  summary.pinnedBuild = 12;
  makeTextTranscript(sink)->summary(summary);
  makeJsonTranscript(sink)->summary(summary);
  // Filled by position: no channel, then pinned build 7. The expected line then drops the channel
  // part and keeps the pin.
  makeTextTranscript(sink)->summary({1.0, 10, 4, std::nullopt, 7});
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "· time 1.0 s · network bytes 10 (manifest 4) · channel beta · pinned to build 12 "
                       "(--build latest follows the newest)",
                       R"({"seconds":1.0,"received":10,"manifestBytes":4,"channel":"beta","pinnedBuild":12})",
                       "· time 1.0 s · network bytes 10 (manifest 4) · pinned to build 7 "
                       "(--build latest follows the newest)"}));
}

TEST(ChoiceTexts, InBothLanguages) {
  const Texts en(Language::english);
  const Texts ru(Language::russian);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {en.versionOn("0.3.0", 12, std::nullopt, false), "Test version 0.3.0 · build 12"},
      {ru.versionOn("0.3.0", 12, std::nullopt, false), "Тестовая версия 0.3.0 · сборка 12"},
      {en.versionOn("0.3.0", 12, "beta", true), "Test version 0.3.0 · build 12 · beta · pinned"},
      {ru.versionOn("0.3.0", 12, "beta", true), "Тестовая версия 0.3.0 · сборка 12 · beta · закреплена"},
      {en.versionOn("0.3.0", 12, std::nullopt, true), "Test version 0.3.0 · build 12 · pinned"},
      {en.noChannel("beta"), "The update server has no channel \"beta\"."},
      {ru.noChannel("beta"), "На сервере обновлений нет канала «beta»."},
      {en.noBuild(7), "The update server has no build 7."},
      {ru.noBuild(7), "На сервере обновлений нет сборки 7."},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(text, expected);
  // The window's menu entries: each in both languages.
  for (const auto member : {&Texts::channelMenu, &Texts::defaultChannelName, &Texts::loadingChannels,
                            &Texts::channelsUnavailable, &Texts::followNewest}) {
    // The loop holds pointers to member functions, so one body can ask both language objects for
    // the same entry.
    const std::string english = (en.*member)();
    const std::string russian = (ru.*member)();
    EXPECT_FALSE(english.empty());
    EXPECT_NE(english, russian);
    // In UTF-8 the byte D0 begins the Cyrillic letters up to "п", so finding it shows the text
    // holds Cyrillic. A text made up only of letters from "р" on, which begin with D1, would fail
    // here.
    EXPECT_NE(russian.find("\xD0"), std::string::npos) << russian << " is not Russian";
  }
}

}  // namespace
}  // namespace quill
