// A store with a channel beside its default one, uploaded with rclone in the order that
// keeps every channel whole, served by nginx, and followed by the real launcher as its
// player asks.
#include <gmock/gmock.h>

#include <sstream>

#include "platform/file_io.h"
#include "publish/publisher.h"
#include "support/extended_store.h"
#include "support/nginx_server.h"
#include "support/process.h"
#include "support/published_build.h"
#include "support/temp_dir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Keeps everything under one temporary folder: the app's source, the store, the uploaded remote
// and the install root. The install root lasts through a test, so each launch starts from what the
// one before it installed and recorded.
class ChannelsEndToEnd : public ::testing::Test {
 protected:
  // Builds the app afresh and publishes it. which.txt names the channel and build, for example
  // "beta 5", and is what installed() reads back to tell which build the launcher put in place.
  void publishBuild(const std::string& channel, std::int64_t build) {
    const fs::path app = work / "source/Quillmoor.app";
    fs::remove_all(app);
    testing::writeFile(app / "Contents/MacOS/Quillmoor", std::string("#!/bin/sh\n"));
    fs::permissions(app / "Contents/MacOS/Quillmoor", fs::perms(0755));
    testing::writeFile(app / "Contents/Resources/which.txt", channel + " " + std::to_string(build));
    testing::writeFile(app / "Contents/Resources/data.bin", testing::randomText(300'000, 9));
    PublishRequest request;
    request.appDir = app;
    request.storeDir = work / "store";
    request.version = "1." + std::to_string(build);
    request.build = build;
    request.channel = channel;
    publish(request);
  }
  // The options go last and unquoted, so one string can hold several. English is fixed because the
  // tests compare the printed lines.
  testing::ProcessRun launch(const std::string& base, const std::string& options = "") {
    return testing::runCommand("env QUILL_UPDATE_URL='" + base +
                               "' '" QUILL_LAUNCHER_EXE "' --headless --no-launch --lang en --install-dir '" +
                               (work / "install").string() + "' " + options);
  }
  std::string installed() { return readFile(work / "install/game/Quillmoor.app/Contents/Resources/which.txt"); }

  testing::TempDir work;
};

// Uploads two default builds and one beta build, then launches repeatedly on one install root:
// join a channel, stay on it, pin an older build, release the pin, and finally ask for channels
// that must be refused.
TEST_F(ChannelsEndToEnd, UploadedChannelsAreFollowedAsThePlayerAsks) {
  // A real rclone, wrapped to note each call's command and last argument.
  const fs::path remote = work / "remote";
  const fs::path wrapper = work / "bin/rclone";
  // The real rclone is called by its full path, since the wrapper comes first in PATH and would
  // otherwise call itself. A failed call exits before it is noted, and the empty loop leaves the
  // last argument in the variable.
  testing::writeFile(wrapper,
                     "#!/bin/sh\n/usr/bin/rclone \"$@\" || exit $?\nfor last; do :; done\necho \"$1 $last\" >> '" +
                         (work / "calls").string() + "'\n");
  fs::permissions(wrapper, fs::perms(0755));
  const auto upload = [&] {
    // Starts a new record for each upload, so the checks below see just the calls of the last one,
    // made after beta build 5.
    fs::remove(work / "calls");
    return testing::runCommand("env PATH='" + (work / "bin").string() +
                               ":/usr/bin:/bin' RCLONE_CONFIG=/dev/null '" QUILL_PUBLISH_EXE "' upload '" +
                               (work / "store").string() + "' '" + remote.string() + "'");
  };
  // Each build goes up once published, its history entry with it.
  publishBuild("default", 1);
  ASSERT_EQ(upload().status, 0);
  publishBuild("default", 2);
  ASSERT_EQ(upload().status, 0);
  publishBuild("beta", 5);
  const auto uploaded = upload();
  ASSERT_EQ(uploaded.status, 0) << uploaded.output;
  EXPECT_THAT(uploaded.output, HasSubstr(" objects of build 5 in channel beta on the remote\n"));
  std::vector<std::string> copied;
  std::istringstream lines(readFile(work / "calls"));
  for (std::string line; std::getline(lines, line);) {
    // Cuts "copyto " (7 characters), the remote's path and the slash after it, which leaves a name
    // such as "channels.json".
    if (line.starts_with("copyto ")) copied.push_back(line.substr(7 + remote.string().size() + 1));
  }
  // The objects went first; then each channel's history and manifest, the index before
  // the default channel's, manifest.json last.
  EXPECT_THAT(readFile(work / "calls"), ::testing::StartsWith("copy "));
  // The manifests follow the objects and history so that a launcher reading midway finds what a
  // manifest names. Default build 2 has its history entry sent again, build 1 does not.
  EXPECT_EQ(copied, (std::vector<std::string>{"channels/beta/builds/5.json", "channels/beta/manifest.json",
                                              "builds/2.json", "channels.json", "manifest.json"}));

  // Serves the uploaded remote, not the local store, so an object the upload left out would make a
  // launch fail.
  testing::NginxServer served(remote);
  // With no channel asked for, the default one is followed, even though beta has the higher build
  // number.
  const auto first = launch(served.base());
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_EQ(installed(), "default 2");

  const auto joined = launch(served.base(), "--channel beta");
  ASSERT_EQ(joined.status, 0) << joined.output;
  EXPECT_EQ(installed(), "beta 5");
  EXPECT_THAT(joined.output, HasSubstr("\n· time "));
  EXPECT_THAT(joined.output, HasSubstr(" · channel beta\nresult: READY\n"));
  // No option this time: build 5 can only come from the channel the previous launch recorded.
  const auto stayed = launch(served.base());
  EXPECT_THAT(stayed.output, HasSubstr("· manifest: version 1.5 build 5"));

  // Changes channel and pins in one launch, going down from beta 5 to default 1.
  const auto pinned = launch(served.base(), "--channel default --build 1");
  ASSERT_EQ(pinned.status, 0) << pinned.output;
  EXPECT_EQ(installed(), "default 1");
  EXPECT_THAT(pinned.output, HasSubstr(" · pinned to build 1 (--build latest follows the newest)\nresult: READY\n"));
  // Ends the pin without naming a channel, so the recorded default one stays and its newest build,
  // 2, is installed.
  const auto newest = launch(served.base(), "--build=latest");
  ASSERT_EQ(newest.status, 0) << newest.output;
  EXPECT_EQ(installed(), "default 2");
  EXPECT_THAT(newest.output, ::testing::Not(HasSubstr("pinned")));

  // A well-formed name the store lacks fails the run with status 1 and leaves the game as it was;
  // the malformed "Beta" below is refused as a wrong argument, with status 2.
  const auto missing = launch(served.base(), "--channel nope");
  EXPECT_EQ(missing.status, 1) << missing.output;
  EXPECT_THAT(missing.output, HasSubstr("status [failed]: The update server has no channel \"nope\".\n"));
  EXPECT_EQ(installed(), "default 2");
  const auto wrong = launch(served.base(), "--channel Beta");
  EXPECT_EQ(wrong.status, 2);
  EXPECT_THAT(wrong.output, HasSubstr("error: --channel takes a channel's name, and \"Beta\" may hold only"));
}

// Checks the publishing tool's printed lines and JSON. The steps share one store and build on each
// other: default gets build 1, beta gets 2, 3 and 4, and the prunes then work on that history.
TEST_F(ChannelsEndToEnd, ThePublishersLinesNameTheChannel) {
  const fs::path app = work / "source/Quillmoor.app";
  const auto publishTool = [&](const std::string& arguments) {
    return testing::runCommand("'" QUILL_PUBLISH_EXE "' " + arguments);
  };
  const auto build = [&](const std::string& words) {
    testing::writeFile(app / "Contents/MacOS/Quillmoor", std::string("#!/bin/sh\n"));
    fs::permissions(app / "Contents/MacOS/Quillmoor", fs::perms(0755));
    // The long text is requested with the same arguments each time and only the ending differs, so
    // a patch between builds has much to save.
    testing::writeFile(app / "Contents/Resources/words.txt", testing::wordyText(200'000, 3) + words);
  };
  const std::string folders = " '" + app.string() + "' '" + (work / "store").string() + "'";
  build("release");
  ASSERT_EQ(publishTool("--game-version 1.1 --build 1" + folders).status, 0);
  build("beta two");
  const auto beta = publishTool("--game-version 1.2 --build 2 --channel beta" + folders);
  ASSERT_EQ(beta.status, 0) << beta.output;
  EXPECT_THAT(beta.output, HasSubstr("published Quillmoor.app 1.2 (build 2) in channel beta: "));
  // Beta has no earlier build yet, so the patch is made against the default channel alone; build 3
  // below gets one against beta's build 2 as well.
  EXPECT_THAT(beta.output, HasSubstr(" against build 1 of the default channel (saving "));
  build("beta three");
  const auto next = publishTool("--game-version 1.3 --build 3 --channel=beta" + folders);
  EXPECT_THAT(next.output, HasSubstr(" against build 2 and build 1 of the default channel (saving "));

  build("beta four");
  const auto json = publishTool("--json --game-version 1.4 --build 4 --channel beta" + folders);
  EXPECT_THAT(json.output, HasSubstr(R"("build":4,"channel":"beta",)"));
  EXPECT_THAT(json.output, HasSubstr(R"("patchesAgainst":[2,3],"patchesAgainstDefault":[1],)"));
  // Keeping one build of beta's 2, 3 and 4 would drop 2 and 3. As a dry run it must delete
  // nothing, because the real prune below still expects build 3 to be there.
  const auto dry = publishTool("prune --keep 1 --dry-run --json '" + (work / "store").string() + "'");
  EXPECT_THAT(dry.output, HasSubstr(R"("channels":[{"channel":"beta","droppedBuilds":[2,3],"keptBuilds":[4]}])"));
  const auto listed = publishTool("prune --keep 2 --dry-run '" + (work / "store").string() + "'");
  EXPECT_THAT(listed.output, HasSubstr("would remove channels/beta/builds/2.json\n"));

  // Keeping two leaves 3 and 4 in beta and drops 2. The count applies per channel, so default,
  // with just build 1, loses nothing.
  const auto pruned = publishTool("prune --keep 2 '" + (work / "store").string() + "'");
  ASSERT_EQ(pruned.status, 0) << pruned.output;
  EXPECT_THAT(pruned.output, HasSubstr(" and the history of builds none; builds 1 stay\n"
                                       "channel beta: removed the history of builds 2; builds 3, 4 stay\n"));
  const auto refused = publishTool("--game-version 1.4 --build 4 --channel Beta" + folders);
  EXPECT_EQ(refused.status, 2);
  EXPECT_THAT(refused.output, HasSubstr("--channel takes a channel name, and \"Beta\" may hold only lower-case"));
}

}  // namespace
}  // namespace quill
