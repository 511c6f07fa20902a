/*
 * Checks how text from the environment and the command line becomes settings: update addresses,
 * trusted keys, a CA file, the updater's options and the install root. Many tests hand the text
 * straight to a parsing function, and refused text is expected to raise SettingError. Others
 * change the environment of the test process, which all its tests share, so they unset or restore
 * their variables at the end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/config.h"
#include "app/install_root.h"
#include "app/setting_error.h"
#include "app/terminal_hand_over.h"
#include "app/updater_setup.h"
#include "platform/process_arguments.h"
#include "platform/running_bundle.h"
#include "platform/utf8_path.h"
#include "support/environment_variables.h"
#include "support/temp_dir.h"

namespace quill {
namespace {

// The slash is added only where it is missing, so appending "manifest.json" to ".../a/b" extends
// the path instead of running into "b". The scheme may be in capitals and is kept as written.
TEST(UpdateBase, EndsInASlash) {
  EXPECT_EQ(Config::updateBaseFrom("http://127.0.0.1:8080/store").text(), "http://127.0.0.1:8080/store/");
  EXPECT_EQ(Config::updateBaseFrom("http://127.0.0.1:8080/store/").text(), "http://127.0.0.1:8080/store/");
  EXPECT_EQ(Config::updateBaseFrom("HTTPS://example.org").text(), "HTTPS://example.org/");
  EXPECT_EQ(Config::updateBaseFrom("https://example.org/a/b").appending("manifest.json"),
            "https://example.org/a/b/manifest.json");
}

TEST(UpdateBase, BuiltInWhenUnsetOrEmpty) {
  const std::string builtIn = std::string(Config::siteURL) + "update/";
  EXPECT_THAT(builtIn, ::testing::StartsWith("https://"));
  EXPECT_THAT(builtIn, ::testing::EndsWith("/quill/update/"));
  EXPECT_EQ(Config::updateBaseFrom(std::nullopt).text(), builtIn);
  EXPECT_EQ(Config::updateBaseFrom("").text(), builtIn);
}

TEST(UpdateBase, RefusesWhatIsNotAnAbsoluteHttpUrl) {
  for (const std::string bad :
       {"ftp://example.org/", "file:///etc", "example.org/update", "/update", "http://", "http:///path", "not a url",
        "http://exa mple.org/", "https://example.org/?x=1", "https://example.org/#top"}) {
    try {
      Config::updateBaseFrom(bad);
      ADD_FAILURE() << bad << " was accepted";
    } catch (const SettingError& error) {
      EXPECT_EQ(std::string(error.what()), "QUILL_UPDATE_URL is not an absolute http or https URL: " + bad);
    }
  }
}

TEST(TrustedKeys, BuiltFromBase64KeysSeparatedBySpaces) {
  const std::string first = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";  // RFC 8032's first public key
  // Base64 carries 6 bits a character, so 43 characters hold 258 bits: 32 bytes and two spare
  // bits. The "=" added below pads the text to 44 characters.
  const std::string second(43, 'A');
  EXPECT_TRUE(Config::trustedKeysFrom("").empty());
  // Two spaces stand between the keys, and the count of 2 below shows that the gap yields no empty
  // key.
  const auto keys = Config::trustedKeysFrom(first + "  " + second + "=");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].size(), 32u);
  EXPECT_EQ(keys[0].front(), 0xd7);
  EXPECT_EQ(keys[1], std::vector<std::uint8_t>(32, 0));
  // The second text is well-formed base64, but its 8 characters give only 6 bytes where a key has
  // 32. The third has a character after the padding.
  for (const std::string& bad : std::vector<std::string>{"not-base64!", "Zm9vYmFy", first + "x"}) {
    EXPECT_THROW(Config::trustedKeysFrom(bad), SettingError) << bad;
  }
}

TEST(CaFile, AReadableFileOrNothing) {
  EXPECT_TRUE(Config::caFileFrom(std::nullopt).empty());
  EXPECT_TRUE(Config::caFileFrom("").empty());
  const testing::TempDir folder;
  const std::filesystem::path file = folder / "ca.pem";
  // The unnamed stream is destroyed at the end of this statement, which writes out and closes the
  // file before caFileFrom looks at it.
  std::ofstream(file) << "-----BEGIN CERTIFICATE-----\n";
  EXPECT_EQ(Config::caFileFrom(file.string()), file);
  // The folder itself exists, yet it is refused with the same message as a missing file.
  for (const std::string& unusable : {(folder / "missing.pem").string(), folder.path().string()}) {
    try {
      Config::caFileFrom(unusable);
      ADD_FAILURE() << unusable;
    } catch (const SettingError& error) {
      EXPECT_EQ(std::string(error.what()), "QUILL_CA_FILE is not a readable file: " + unusable);
    }
  }
}

// Spaces before, between and after the addresses produce no empty entries, and text of spaces
// alone falls back to the built-in address. One bad mirror refuses the whole setting, and the
// message quotes all of the text, not just the bad part.
TEST(UpdateBase, SeveralUrlsAreMirrorsEachCheckedAlike) {
  const std::vector<BaseUrl> bases = Config::updateBasesFrom(" http://127.0.0.1:1/a  https://mirror.example.org/b/ ");
  ASSERT_EQ(bases.size(), 2u);
  EXPECT_EQ(bases[0].text(), "http://127.0.0.1:1/a/");
  EXPECT_EQ(bases[1].text(), "https://mirror.example.org/b/");
  EXPECT_EQ(Config::updateBasesFrom("http://127.0.0.1:1/a").size(), 1u);
  EXPECT_EQ(Config::updateBasesFrom("   ").front().text(), std::string(Config::siteURL) + "update/");
  try {
    Config::updateBasesFrom("http://127.0.0.1:1/a ftp://mirror.example.org/");
    ADD_FAILURE() << "a bad mirror was accepted";
  } catch (const SettingError& error) {
    EXPECT_EQ(std::string(error.what()),
              "QUILL_UPDATE_URL is not an absolute http or https URL: http://127.0.0.1:1/a ftp://mirror.example.org/");
  }
}

// Each change of the variable must show in the next call, so a value remembered from the first
// call would fail here.
TEST(UpdateBase, ReadsTheEnvironmentAtEveryCall) {
  testing::setVariable("QUILL_UPDATE_URL", "http://127.0.0.1:1/a");
  EXPECT_EQ(Config::updateBases().front().text(), "http://127.0.0.1:1/a/");
  testing::setVariable("QUILL_UPDATE_URL", "http://127.0.0.1:1/b/");
  EXPECT_EQ(Config::updateBases().front().text(), "http://127.0.0.1:1/b/");
  testing::unsetVariable("QUILL_UPDATE_URL");
  EXPECT_EQ(Config::updateBases().front().text(), std::string(Config::siteURL) + "update/");
}

TEST(UpdaterSetup, GathersTheRunsInputsFromTheProcess) {
  testing::setVariable("QUILL_UPDATE_URL", "http://127.0.0.1:1/store");
  testing::unsetVariable("QUILL_SELF_UPDATED");
  const UpdaterOptions options = updaterOptionsOfThisProcess(Language::russian);
  EXPECT_EQ(options.base.text(), "http://127.0.0.1:1/store/");
  EXPECT_TRUE(options.mirrors.empty());
  // The first address becomes the base and the rest become mirrors, so two addresses give one
  // mirror.
  testing::setVariable("QUILL_UPDATE_URL", "http://127.0.0.1:1/store http://127.0.0.1:2/copy");
  const UpdaterOptions mirrored = updaterOptionsOfThisProcess(Language::russian);
  EXPECT_EQ(mirrored.base.text(), "http://127.0.0.1:1/store/");
  ASSERT_EQ(mirrored.mirrors.size(), 1u);
  EXPECT_EQ(mirrored.mirrors[0].text(), "http://127.0.0.1:2/copy/");
  // The checks on options below are unaffected by this, as it was gathered while the variable held
  // this same single address.
  testing::setVariable("QUILL_UPDATE_URL", "http://127.0.0.1:1/store");
  EXPECT_EQ(options.root, installRoot());
  EXPECT_EQ(options.language, Language::russian);
  EXPECT_EQ(options.launcherVersion, Config::launcherVersion);
  EXPECT_FALSE(options.justSelfUpdated);
  EXPECT_EQ(options.launcherExecutable, runningExecutable());
  // The first process argument is the program itself and is left out.
  EXPECT_EQ(TerminalHandOver::argumentsOfThisProcess(),
            std::vector<std::string>(processArguments().begin() + 1, processArguments().end()));
  EXPECT_EQ(options.http.userAgent, Config::userAgent());
  EXPECT_EQ(options.retryDelays, UpdaterOptions::defaultRetryDelays);

  // Set at all, even empty, means this launcher was started by the one it replaced.
#ifdef _WIN32  // the C runtime holds no empty variable: setting one to "" removes it
  testing::setVariable("QUILL_SELF_UPDATED", "1");
#else
  testing::setVariable("QUILL_SELF_UPDATED", "");
#endif
  EXPECT_TRUE(updaterOptionsOfThisProcess(Language::english).justSelfUpdated);
  testing::unsetVariable("QUILL_SELF_UPDATED");

  // A bad address is not replaced by the built-in one: the error passes out through the gathering
  // of the options.
  testing::setVariable("QUILL_UPDATE_URL", "ftp://example.org/");
  EXPECT_THROW(updaterOptionsOfThisProcess(Language::english), SettingError);
  testing::unsetVariable("QUILL_UPDATE_URL");
}

// The folder given on the command line is UTF-8 on every system.
TEST(InstallRootText, AFolderNamedOutsideAsciiIsTakenAsItsUtf8Text) {
  const std::string games = "\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B/caf\xC3\xA9";  // Игры/café
  const std::filesystem::path root = installRootFrom(games);
  // A relative folder is resolved against the current one, and the comparison goes through
  // pathFromUtf8 so that it does not depend on the system's narrow encoding.
  EXPECT_EQ(root, std::filesystem::current_path() / pathFromUtf8(games));
  EXPECT_EQ(utf8Of(root.filename()), "caf\xC3\xA9");
  EXPECT_EQ(utf8Of(root.parent_path().filename()), "\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B");
}

// The install root's Linux forms (HOME, XDG_DATA_HOME, ~user); Windows has its own.
#ifndef _WIN32
// Points HOME and XDG_DATA_HOME somewhere known for one test.
class InstallRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both values must be saved before either variable is changed, or TearDown would put the
    // test's own values back.
    save("HOME");
    save("XDG_DATA_HOME");
    testing::setVariable("HOME", "/home/player");
    testing::unsetVariable("XDG_DATA_HOME");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      // A variable that was unset is removed again, not set to empty text.
      if (value)
        testing::setVariable(name.c_str(), value->c_str());
      else
        testing::unsetVariable(name.c_str());
    }
  }

 private:
  void save(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    // The text is copied at once, since a later change to the environment may invalidate the
    // pointer from getenv.
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A tilde counts only at the start, so "a~/b" is an ordinary relative path. "~root" takes that
// user's home folder and ignores HOME, while a name with no such user stays as literal text under
// the current folder. A trailing slash is dropped, except for "/" itself.
TEST_F(InstallRoot, TildeFormsAndPlainPaths) {
  const auto cwd = std::filesystem::current_path();
  EXPECT_EQ(installRootFrom("~/Games/Q"), "/home/player/Games/Q");
  EXPECT_EQ(installRootFrom("~"), "/home/player");
  EXPECT_EQ(installRootFrom("~root/Q"), "/root/Q");
  EXPECT_EQ(installRootFrom("~no-such-user-here/Q"), cwd / "~no-such-user-here/Q");
  EXPECT_EQ(installRootFrom("/opt/quill"), "/opt/quill");
  EXPECT_EQ(installRootFrom("games/q"), cwd / "games/q");
  EXPECT_EQ(installRootFrom("games/q/"), cwd / "games/q");
  EXPECT_EQ(installRootFrom("/"), "/");
  EXPECT_EQ(installRootFrom("a~/b"), cwd / "a~/b");
  EXPECT_EQ(installRootFrom(""), cwd);
}

// XDG_DATA_HOME is used only when it is an absolute path. With "relative" the result is the same
// as with the variable unset: .local/share under HOME.
TEST_F(InstallRoot, DefaultFollowsTheDataFolder) {
  EXPECT_EQ(installRootFrom(std::nullopt), "/home/player/.local/share/Quillmoor");
  testing::setVariable("XDG_DATA_HOME", "/data");
  EXPECT_EQ(installRootFrom(std::nullopt), "/data/Quillmoor");
  testing::setVariable("XDG_DATA_HOME", "relative");
  EXPECT_EQ(installRootFrom(std::nullopt), "/home/player/.local/share/Quillmoor");
}
#endif

}  // namespace
}  // namespace quill
