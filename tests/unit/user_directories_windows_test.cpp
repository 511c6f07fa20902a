/*
 * Checks the user's directories and preferred languages on Windows against the machine the test
 * runs on, not against fixed paths. Expected directories come from the process's environment and
 * the signed-in account. The language tests change the environment of the whole process, so their
 * fixture clears the locale variables before and after each one.
 */
#include "platform/user_directories.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>

#include "platform/environment.h"
#include "platform/windows/handles.h"

namespace quill {
namespace {

// Gives an empty path when the variable is not set.
std::filesystem::path variable(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  return value == nullptr ? std::filesystem::path() : std::filesystem::path(value);
}

// The locale variables are this process's to set for the length of a test.
struct LocaleVariables : ::testing::Test {
  LocaleVariables() { clear(); }
  ~LocaleVariables() override { clear(); }
  static void clear() {
    // The C runtime keeps its own table beside the process's environment, so each name is cleared
    // in both.
    for (const wchar_t* name : {L"LANGUAGE", L"LC_ALL", L"LC_MESSAGES", L"LANG"}) {
      ::_wputenv_s(name, L"");
      ::SetEnvironmentVariableW(name, nullptr);
    }
  }
};

TEST(UserDirectories, DataAndLogsLiveInTheLocalApplicationData) {
  const std::filesystem::path local = variable(L"LOCALAPPDATA");
  ASSERT_FALSE(local.empty()) << "the system sets LOCALAPPDATA";
  // Compares the directories themselves, so two spellings of one path still match.
  EXPECT_TRUE(std::filesystem::equivalent(applicationSupportDirectory(), local));
  EXPECT_EQ(stateDirectory(), applicationSupportDirectory());
  EXPECT_TRUE(std::filesystem::equivalent(homeDirectory(), variable(L"USERPROFILE")));
}

TEST(UserDirectories, TheHomeOfANamedUser) {
  wchar_t name[256];
  DWORD size = 256;
  ASSERT_TRUE(::GetUserNameW(name, &size));
  const auto home = homeDirectoryOf(win::narrow(name));
  // Only Wine's ntdll exports this name, so a missing home is a skip there and a failure on
  // Windows.
  if (!home && ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "Wine keeps no profile list for its user";
  }
  ASSERT_TRUE(home.has_value());
  EXPECT_TRUE(std::filesystem::equivalent(*home, homeDirectory()));
  EXPECT_FALSE(homeDirectoryOf("quill-no-such-user").has_value());
  // A group is no user and has no home.
  EXPECT_FALSE(homeDirectoryOf("Administrators").has_value());
}

TEST_F(LocaleVariables, TheDisplayLanguagesInTheFormLinuxGives) {
  const auto languages = preferredLanguages();
  ASSERT_FALSE(languages.empty());
  // "ru-RU", "zh-Hant-TW": a language in lower case, then its script and region.
  for (const auto& tag : languages) {
    // Without a dash the whole tag is the language.
    const std::string language = tag.substr(0, tag.find('-'));
    EXPECT_GE(language.size(), 2u) << tag;
    EXPECT_EQ(language.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << tag;
    EXPECT_EQ(tag.find('_'), std::string::npos) << tag;
  }
}

TEST_F(LocaleVariables, TheLocaleVariablesWinAsOnLinux) {
  ASSERT_TRUE(setEnvironmentVariable("LANG", "ru_RU.UTF-8"));
  EXPECT_EQ(preferredLanguages(), std::vector<std::string>{"ru-RU"});
  // LANG is still set here, so this also shows that LANGUAGE goes before it.
  ASSERT_TRUE(setEnvironmentVariable("LANGUAGE", "de_DE:ru_RU"));
  EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"de-DE", "ru-RU"}));
  // "C" names no language: the system's list stands.
  clear();
  // Had the variables not been cleared first, LANGUAGE would still name German.
  ASSERT_TRUE(setEnvironmentVariable("LC_ALL", "C"));
  EXPECT_THAT(preferredLanguages(), ::testing::Not(::testing::IsEmpty()));
}

}  // namespace
}  // namespace quill
