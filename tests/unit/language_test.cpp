/*
 * Tests the choice of interface language in its two stages: reading the preferred languages from
 * locale settings, then picking Russian or not from the --lang option and that list.
 */
#include <gtest/gtest.h>

#include "app/arguments.h"
#include "platform/user_directories.h"
#include "texts/language.h"

namespace quill {
namespace {

TEST(Language, LangOptionThenPreferredLanguages) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> preferred;
    bool russian;
  };
  // The first --lang decides, in either spelling. A value it does not know, such as "de" or "RU",
  // still counts as a choice and gives no Russian, even if the system prefers it. Only an option
  // without a value falls back to the preferred list, where the first entry alone counts: "en-RU"
  // before "ru" is not Russian.
  const std::vector<Case> cases = {
      {{"launcher", "--lang", "ru"}, {"en-US"}, true},
      {{"launcher", "--lang", "en"}, {"ru-RU"}, false},
      {{"launcher", "--lang", "de"}, {"ru"}, false},
      {{"launcher", "--lang", "RU"}, {"ru"}, false},
      {{"launcher", "--lang=ru"}, {"en"}, true},
      {{"launcher", "--lang=en"}, {"ru"}, false},
      {{"launcher", "--lang=ru", "--lang", "en"}, {}, true},
      {{"launcher", "--lang"}, {"ru-RU"}, true},
      {{"launcher", "--lang", "ru", "--lang", "en"}, {}, true},
      {{"launcher", "--lang", "en", "--lang", "ru"}, {}, false},
      {{"launcher"}, {"ru-RU", "en"}, true},
      {{"launcher"}, {"ru"}, true},
      {{"launcher"}, {"uk"}, false},
      {{"launcher"}, {"en-RU", "ru"}, false},
      {{"launcher"}, {}, false},
  };
  for (const auto& testCase : cases) {
    const Language chosen = languageOf(argIn(testCase.arguments, "--lang"), testCase.preferred);
    EXPECT_EQ(chosen == Language::russian, testCase.russian)
        << ::testing::PrintToString(testCase.arguments) << " " << ::testing::PrintToString(testCase.preferred);
  }
}

TEST(PreferredLanguages, FromTheLocaleEnvironment) {
  using List = std::vector<std::string>;
  // The first setting that names a language wins. Unset, empty, "C" and "POSIX" are passed over,
  // with or without an encoding. Only the first setting is shown holding a colon-separated list.
  // Encoding and modifier are dropped, so "sr_RS@latin" becomes "sr-RS".
  const std::nullopt_t unset = std::nullopt;
  EXPECT_EQ(preferredLanguagesFrom("ru_RU:en_US", "de_DE.UTF-8", unset, unset), (List{"ru-RU", "en-US"}));
  EXPECT_EQ(preferredLanguagesFrom("", "de_DE.UTF-8", unset, unset), (List{"de-DE"}));
  EXPECT_EQ(preferredLanguagesFrom(unset, unset, "ru_RU.UTF-8", "en_US.UTF-8"), (List{"ru-RU"}));
  EXPECT_EQ(preferredLanguagesFrom(unset, "C", "POSIX", "ru_RU.UTF-8"), (List{"ru-RU"}));
  EXPECT_EQ(preferredLanguagesFrom(unset, unset, unset, "sr_RS@latin"), (List{"sr-RS"}));
  EXPECT_EQ(preferredLanguagesFrom(unset, unset, unset, "C.UTF-8"), List{});
  EXPECT_EQ(preferredLanguagesFrom(unset, unset, unset, unset), List{});
}

}  // namespace
}  // namespace quill
