#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "texts/language.h"

namespace quill {

// Every text a player sees, in English or Russian. The language is chosen once, by the
// program's entry point, and handed to whatever shows texts.
class Texts {
 public:
  constexpr explicit Texts(Language language) : language_(language) {}

  Language language() const { return language_; }
  bool ru() const { return language_ == Language::russian; }
  // The Russian text first, then the English one.
  std::string t(std::string_view russian, std::string_view english) const {
    return std::string(ru() ? russian : english);
  }

  std::string title() const;
  std::string subtitle() const;
  std::string checking() const;
  std::string downloadingGame() const;
  std::string downloadingUpdate(std::string_view version, std::int64_t build) const;
  std::string installing() const;
  std::string ready() const;
  std::string offline() const;
  std::string noServer() const;
  // Going back was asked for, but no earlier build is kept here.
  std::string noPreviousBuild() const;
  std::string interrupted() const;
  std::string interruptedOld() const;
  std::string needLauncher() const;
  // needLauncher() for a launcher that its package manager updates.
  std::string needLauncherPackage() const;
  std::string noSpace() const;
  // The disk refuses what the run must write there (read-only, no permission).
  std::string cannotWrite(std::string_view folder) const;
  // A game file that the run must replace or remove is held open by another program
  // (the game itself, mostly), which Windows does not allow.
  std::string fileInUse() const;
  std::string verifyFiles() const;  // the window's command that re-hashes every file
  // The one line of a launcher built without its window, started without --headless or
  // with --render-ui.
  std::string noWindow() const;
  // Another launcher run works on the same install root (in process `process`, when
  // known) and this one waits for it.
  std::string waitingForOtherRun(std::optional<std::int64_t> process) const;
  // The detail under noSpace(): what the run must write and what the disk has free.
  std::string notEnoughSpace(std::int64_t needed, std::int64_t free) const;
  std::string updatingLauncher() const;
  std::string launching() const;
  std::string notStarted(std::string_view message) const;
  std::string installFailed(std::string_view message) const;
  std::string version(std::string_view version, std::int64_t build) const;
  std::string progress(std::int64_t done, std::int64_t total) const;
  // A transfer's speed, "3.2 MB/s", and the time it has left, "1:05 left".
  std::string perSecond(std::int64_t bytes) const;
  std::string timeLeft(double seconds) const;
  // A verifying run: how far it has read the installed game, and what it found: every
  // file intact, files repaired, or files damaged while the server cannot be reached.
  std::string verifyingFiles(std::int64_t done, std::int64_t total) const;
  std::string verifiedIntact(std::int64_t files) const;
  std::string verifiedRepaired(std::int64_t files, std::int64_t repaired) const;
  std::string damagedOffline(std::int64_t damaged) const;
  std::string mb(std::int64_t bytes) const;
  std::string retrying(std::int64_t attempt) const;
  std::string play() const;
  std::string retry() const;
  std::string site() const;
  // The channels of the store and a build the player stays on (texts/choice_texts.cpp).
  // version() with the channel the build was published into (none for the default
  // channel) and whether the player pinned it: "… · build 12 · beta · pinned".
  std::string versionOn(std::string_view version, std::int64_t build, std::optional<std::string_view> channel,
                        bool pinned) const;
  // The status when the store has no such channel, or no such build of the channel.
  std::string noChannel(std::string_view channel) const;
  std::string noBuild(std::int64_t build) const;
  // The window's menu of channels: its title, the default channel's name, what it shows
  // while the store's list comes and when it cannot come, and the command that ends a pin.
  std::string channelMenu() const;
  std::string defaultChannelName() const;
  std::string loadingChannels() const;
  std::string channelsUnavailable() const;
  std::string followNewest() const;
  // The version line's command that goes back to the build the last update replaced.
  std::string backToBuild(std::int64_t build) const;
  // The player's words for the engine's errors that have their own.
  std::string arrivedDamaged() const;
  std::string rebuiltMismatch(std::string_view path) const;

 private:
  Language language_;
};

}  // namespace quill
