// The Debian packages as scripts/package built them, unpacked with dpkg-deb: the
// packaged publisher publishes, nginx serves, the packaged launcher installs and
// updates, and leaves its own updates to the package manager.
#include <gmock/gmock.h>

#include "formats/decode.h"
#include "platform/file_io.h"
#include "support/nginx_server.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Extracts the launcher and publisher packages into one temporary root and runs both programs from
// there, without installing anything on the system. The fixture's publish fills a store with the
// packaged publisher, nginx serves it, and launch starts the packaged launcher on an install
// folder. One test inspects the unpacked tree and the interface drawing; the others follow a game
// from publishing to installing, and check that the launcher leaves its own replacement to the
// package manager. A test must publish before it launches, and publishing again to the same store
// makes the next update.
const fs::path packages = QUILL_PACKAGES_DIR;
// Relative on purpose, like the paths in the layout test: joining an absolute path to `root` with
// the / operator would discard the root and look at the real system.
const std::string bundleExecutable =
    "usr/lib/quillmoor-launcher/QuillmoorLauncher.app/Contents/MacOS/quillmoor-launcher";

// Quotes a path for the shell, so that spaces in it do no harm. The path itself must hold no
// single quote, which would end the quoting early.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The one package file of that name in the packages folder.
fs::path packageFile(const std::string& name) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(packages)) {
    // The underscore ends the package name in a Debian file name. It keeps quillmoor-launcher from
    // matching a longer name such as quillmoor-launcher-extra_1_amd64.deb.
    if (entry.path().filename().string().starts_with(name + "_") && entry.path().extension() == ".deb") {
      found.push_back(entry.path());
    }
  }
  // None or several are both errors. With packages of two versions in the folder, picking one
  // could test the wrong build without anyone noticing.
  if (found.size() != 1) throw std::runtime_error("expected one " + name + " package in " + packages.string());
  return found.front();
}

class PackagedLauncher : public ::testing::Test {
 protected:
  PackagedLauncher() {
    for (const char* name : {"quillmoor-launcher", "quillmoor-publish"}) {
      // The -x option only extracts the files: no package is registered and no maintainer script
      // runs, so root rights are not needed. Both packages go into the same tree, as they would on
      // a real system.
      const auto unpacked = testing::runCommand("dpkg-deb -x " + quoted(packageFile(name)) + " " + quoted(root));
      if (unpacked.status != 0) throw std::runtime_error(unpacked.output);
    }
    testing::writeFile(game / "Contents/MacOS/Quillmoor", std::string("#!/bin/sh\necho 11\n"));
    fs::permissions(game / "Contents/MacOS/Quillmoor", fs::perms(0755));
    // One repeated letter makes a file whose every byte the update test can change while the
    // length stays 300,000.
    testing::writeFile(game / "Contents/Resources/data.pak", std::string(300'000, 'q'));
  }

  // Publishes the game folder as `build` with the packaged publisher; `extra` are more options.
  Manifest publish(int build, const std::string& extra = "") {
    // The options come first, then the game folder and the store. A failing publisher throws with
    // its output, so a test never goes on with an old store.
    const auto published = testing::runCommand(quoted(root / "usr/bin/quillmoor-publish") + " --game-version 0.3." +
                                               std::to_string(build) + " --build " + std::to_string(build) + " " +
                                               extra + " " + quoted(game) + " " + quoted(store));
    if (published.status != 0) throw std::runtime_error(published.output);
    // The publisher is a separate process, so its result is read back from the store, from the
    // same manifest that nginx will serve.
    return decodeManifest(readFile(store / "manifest.json"));
  }

  // The packaged launcher, started through its link on the PATH's folder.
  testing::ProcessRun launch(const testing::NginxServer& nginx, const std::string& language = "en") {
    return testing::runCommand("env QUILL_UPDATE_URL='" + nginx.base() + "' " +
                               quoted(root / "usr/bin/quillmoor-launcher") + " --headless --no-launch --lang " +
                               language + " --install-dir " + quoted(work / "install"));
  }

  // Publishes the next launcher beside the game, for launchers older than it.
  std::string publishedLauncher() const {
    // These options are put into the publisher's command line. The version is passed beside the
    // archive, and both come from the build's definitions, so they must describe the same
    // launcher.
    return "--launcher " + quoted(QUILL_NEXT_LAUNCHER_ZIP) + " --launcher-version " +
           std::to_string(QUILL_NEXT_LAUNCHER_VERSION);
  }

  // Must stay the first member, because the three paths below are made from it.
  testing::TempDir work;
  fs::path root = work / "root";
  fs::path game = work / "source/Quillmoor.app";
  fs::path store = work / "store";
};

TEST_F(PackagedLauncher, TheFilesLieWhereDebianPutsThem) {
  // The command on the PATH is a link to the launcher inside its bundle.
  EXPECT_TRUE(fs::is_symlink(root / "usr/bin/quillmoor-launcher"));
  // Both sides are resolved fully, so links elsewhere in the temporary path make no difference and
  // only the final target is compared.
  EXPECT_EQ(fs::canonical(root / "usr/bin/quillmoor-launcher"), fs::canonical(root / bundleExecutable));
  for (const std::string path : {
           "usr/share/applications/games.quillmoor.launcher.desktop",
           "usr/share/metainfo/games.quillmoor.launcher.metainfo.xml",
           "usr/share/icons/hicolor/16x16/apps/quillmoor-launcher.png",
           "usr/share/icons/hicolor/48x48/apps/quillmoor-launcher.png",
           "usr/share/icons/hicolor/64x64/apps/quillmoor-launcher.png",
           "usr/share/icons/hicolor/512x512/apps/quillmoor-launcher.png",
           "usr/share/icons/hicolor/scalable/apps/quillmoor-launcher.svg",
           "usr/share/man/man1/quillmoor-launcher.1.gz",
           "usr/share/man/man1/quillmoor-publish.1.gz",
           "usr/share/bash-completion/completions/quillmoor-launcher",
           "usr/share/bash-completion/completions/quillmoor-publish",
           "usr/share/doc/quillmoor-launcher/copyright",
           "usr/bin/quillmoor-publish",
       }) {
    EXPECT_TRUE(fs::is_regular_file(root / path)) << path;
  }
  const std::string entry = readFile(root / "usr/share/applications/games.quillmoor.launcher.desktop");
  // The newlines on both sides make this a match of the whole line, so a longer command or further
  // arguments would fail.
  EXPECT_THAT(entry, HasSubstr("\nExec=\"quillmoor-launcher\"\n"));
  EXPECT_THAT(entry, HasSubstr("\nKeywords=game;launcher;update;play;Quillmoor;\n"));
  const std::string metadata = readFile(root / "usr/share/metainfo/games.quillmoor.launcher.metainfo.xml");
  EXPECT_THAT(metadata, HasSubstr("<launchable type=\"desktop-id\">games.quillmoor.launcher.desktop</launchable>"));
  EXPECT_THAT(metadata, HasSubstr(">https://quillmoor.games/quill/launcher-window.png</image>"));
  EXPECT_THAT(metadata, Not(HasSubstr("@")));
  // The manual pages are dated as the release is, by the build's SOURCE_DATE_EPOCH.
  const std::size_t release = metadata.find("date=\"");
  ASSERT_NE(release, std::string::npos);
  // The text searched for is six characters long, so the value starts at +6, and ten characters
  // are a date written as year, month and day. The first date attribute in the metadata is the one
  // taken.
  const std::string date = metadata.substr(release + 6, 10);
  for (const char* name : {"quillmoor-launcher", "quillmoor-publish"}) {
    const auto page =
        testing::runCommand("zcat " + quoted(root / "usr/share/man/man1" / (std::string(name) + ".1.gz")));
    // In a page's title line the section number comes before the quoted date, so this looks for
    // section 1 followed by the release's date.
    EXPECT_THAT(page.output, HasSubstr(" 1 \"" + date + "\" ")) << name;
  }
  // The completion offers the values of --lang and --state.
  EXPECT_THAT(readFile(root / "usr/share/bash-completion/completions/quillmoor-launcher"),
              HasSubstr("--state) mapfile -t COMPREPLY < <(compgen -W 'ready checking downloading error offline'"));
  // The window the metadata shows, as the packaged launcher draws it.
  const auto rendered = testing::runCommand(quoted(root / "usr/bin/quillmoor-launcher") + " --render-ui " +
                                            quoted(work / "window.png") + " --lang en");
  EXPECT_EQ(rendered.status, 0) << rendered.output;
  EXPECT_THAT(rendered.output, HasSubstr("(1280x760)\n"));
  // This picture lies beside the packages and is not the one drawn just above into the temporary
  // folder.
  EXPECT_TRUE(fs::exists(packages / "launcher-window.png"));
}

TEST_F(PackagedLauncher, InstallsAndUpdatesAGameThePackagedPublisherPublished) {
  publish(11);
  testing::NginxServer nginx(store);

  auto run = launch(nginx);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("status [downloading]: Downloading the game…\n"));
  EXPECT_THAT(run.output, HasSubstr("result: READY\n"));

  // Same length, other letter: the size does not give the change away, only the contents do. It is
  // the one file that differs, hence "installed 1 files" below.
  testing::writeFile(game / "Contents/Resources/data.pak", std::string(300'000, 'u'));
  publish(12);
  run = launch(nginx);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("status [downloading]: Downloading update 0.3.12 (build 12)…\n"));
  EXPECT_THAT(run.output, HasSubstr("· installed 1 files · network "));
  EXPECT_EQ(readFile(work / "install/game/Quillmoor.app/Contents/Resources/data.pak"), std::string(300'000, 'u'));
}

TEST_F(PackagedLauncher, LeavesItsOwnUpdatesToThePackageManager) {
  const Manifest manifest = publish(11, publishedLauncher());
  // Stops the test here if the manifest names no launcher, since its digest is read through this
  // optional further down.
  ASSERT_TRUE(manifest.launcher);
  testing::NginxServer nginx(store);
  // The whole executable is kept, to be compared byte for byte after both runs.
  const std::string before = readFile(root / bundleExecutable);

  // The runs share one install folder: the English one installs the game, the Russian one finds it
  // there. Both must write the same log line.
  for (const std::string language : {"en", "ru"}) {
    const auto run = launch(nginx, language);
    ASSERT_EQ(run.status, 0) << run.output;
    // A log line, in English whatever the language, and the game goes on.
    EXPECT_THAT(run.output, HasSubstr("· launcher v" + std::to_string(QUILL_NEXT_LAUNCHER_VERSION) +
                                      " is published; the package manager updates this launcher\n"));
    EXPECT_THAT(run.output, Not(HasSubstr("selfUpdating")));
    EXPECT_THAT(run.output, HasSubstr("result: READY\n"));
  }
  // Counted over both runs. The launcher may mention the newer version but must not download its
  // archive.
  EXPECT_EQ(nginx.requests("/files/" + manifest.launcher->h.hex()), 0);
  EXPECT_EQ(readFile(root / bundleExecutable), before);
  // Exactly one entry, the bundle itself, may be in the folder. An old or half-unpacked bundle
  // left beside it would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "usr/lib/quillmoor-launcher"), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(work / "install/launcher-update"));
}

TEST_F(PackagedLauncher, ABuildThatNeedsANewerLauncherAsksForThePackage) {
  // The required version is that of the launcher published with the build, which the packaged one
  // has not reached. Even with the archive at hand it must refuse and not replace itself.
  publish(11, publishedLauncher() + " --min-launcher " + std::to_string(QUILL_NEXT_LAUNCHER_VERSION));
  testing::NginxServer nginx(store);
  // Only the sentence for the player is translated. The tag in brackets and the result line stay
  // the same in both languages.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"en", "status [failed]: A new launcher is needed — update the quillmoor-launcher package.\n"},
      {"ru", "status [failed]: Нужен новый лаунчер — обновите пакет quillmoor-launcher.\n"},
  };
  for (const auto& [language, status] : cases) {
    const auto run = launch(nginx, language);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_THAT(run.output, HasSubstr(status));
    EXPECT_THAT(run.output, HasSubstr("result: FAILED\n"));
    // The refusal has to come before anything is installed, so not even the game's folder may
    // appear.
    EXPECT_FALSE(fs::exists(work / "install/game"));
  }
}

}  // namespace
}  // namespace quill
