// A published store as it reaches players at scale: uploaded with rclone to a remote
// (a WebDAV server on loopback), and served through a caching edge.
#include <gmock/gmock.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "formats/decode.h"
#include "formats/store_extension.h"
#include "platform/file_io.h"
#include "publish/publisher.h"
#include "publish/store_history.h"
#include "support/child_process.h"
#include "support/loopback.h"
#include "support/nginx_server.h"
#include "support/process.h"
#include "support/published_build.h"
#include "support/s3_server.h"
#include "support/temp_dir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// `rclone serve webdav` of a folder on loopback, known to rclone as the remote "bucket:".
class WebdavRemote {
 public:
  // The folder is what the remote stores into; `work` only lends a place for the rclone
  // configuration path. The initializers read port_ for both the address and the environment, so
  // the port has to be settled before the child starts.
  explicit WebdavRemote(const fs::path& folder, const fs::path& work)
      : port_(testing::freePort()),
        server_({"/usr/bin/rclone", "serve", "webdav", "--addr", "127.0.0.1:" + std::to_string(port_), folder.string()},
                environment(work)) {
    // The child needs a moment before it listens, and an upload started sooner could meet a closed
    // port. 500 tries with 10 ms between them allow it about five seconds.
    for (int i = 0; i < 500 && !testing::answers(port_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop ends both on success and when the tries run out, so the port is asked once more to
    // tell the two apart. The child's error output goes into the exception.
    if (!testing::answers(port_)) throw std::runtime_error("rclone serve did not start: " + server_.errors());
  }
  // What a program needs to reach the remote: its definition, and no user settings.
  std::vector<std::string> environment(const fs::path& work) const {
    // rclone reads RCLONE_CONFIG_<NAME>_<KEY> variables as the settings of a remote, so BUCKET
    // here is what makes "bucket:" resolve. The constructor passes the same list to the server
    // process.
    return {"RCLONE_CONFIG=" + (work / "rclone.conf").string(), "RCLONE_CONFIG_BUCKET_TYPE=webdav",
            "RCLONE_CONFIG_BUCKET_URL=http://127.0.0.1:" + std::to_string(port_)};
  }

 private:
  // Declared before server_ because members are initialized in declaration order and server_'s
  // arguments use the port.
  int port_;
  testing::ChildProcess server_;
};

// Googletest builds a new fixture for each test, so each starts with its own temporary folder and
// no store. Tests change `app`, publish it into work/store, then upload or serve that folder and
// run the real launcher against it.
class Store : public ::testing::Test {
 protected:
  // The twelve resources use seeds 40 to 51 and are not touched again by publishBuild, so
  // consecutive builds share them and differ in pack.bin, plus whatever a test changes itself.
  Store() {
    testing::writeFile(app / "Contents/MacOS/Quillmoor", std::string("#!/bin/sh\n"));
    fs::permissions(app / "Contents/MacOS/Quillmoor", fs::perms(0755));
    for (int i = 0; i < 12; ++i) {
      testing::writeFile(app / ("Contents/Resources/a" + std::to_string(i)), testing::randomText(200'000, 40 + i));
    }
  }
  // Build `build` into work/store; signed by `signKey`, valid for 30 days, when given.
  Manifest publishBuild(std::int64_t build, const std::optional<fs::path>& signKey = std::nullopt) {
    // The seed depends on the build (71 for build 1, 72 for build 2), so each build brings new
    // content in a file big enough to interrupt. At 2 MiB a second, 9,000,000 bytes take over four
    // seconds, which leaves room for a kill after 600 ms. Since the file is overwritten in `app`,
    // comparisons with it are against the build published last.
    testing::writeFile(app / "Contents/Resources/pack.bin", testing::randomText(9'000'000, 70 + build));
    PublishRequest request;
    request.appDir = app;
    request.storeDir = work / "store";
    // Build 2 becomes version "1.2", which is the text the tests look for in the launcher's
    // output.
    request.version = "1." + std::to_string(build);
    request.build = build;
    request.signKey = signKey;
    // The validity period is set only along with a key; an unsigned build leaves the request's own
    // default in place.
    if (signKey) request.validFor = std::chrono::days(30);
    return publish(request).manifest;
  }
  // Starts the upload and returns at once with the running process, so a caller can wait for its
  // exit, watch its output or kill it halfway. The tool sends work/store as it stands, so
  // publishBuild has to come first. `extra` holds further "NAME=value" entries, such as a
  // bandwidth limit.
  std::unique_ptr<testing::ChildProcess> upload(const WebdavRemote& remote, std::vector<std::string> extra = {}) {
    std::vector<std::string> environment = remote.environment(work.path());
    environment.insert(environment.end(), extra.begin(), extra.end());
    return std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{QUILL_PUBLISH_EXE, "upload", (work / "store").string(), "bucket:game"}, environment);
  }
  // Runs the launcher to its end and returns its status and output. Using the same root again
  // makes the run an update, while a new root makes it a full install. Both arguments sit inside
  // single quotes on the command line, so neither may contain one.
  testing::ProcessRun launch(const std::string& base, const fs::path& root) {
    return testing::runCommand("env QUILL_UPDATE_URL='" + base +
                               "' '" QUILL_LAUNCHER_EXE "' --headless --no-launch --lang en --install-dir '" +
                               root.string() + "'");
  }
  // Every object the bucket's manifest names is there in full; false while the manifest
  // itself is being written.
  bool manifestIsWhole(const fs::path& remoteFolder) {
    // A manifest that is absent or cannot be decoded names no objects, so both early returns below
    // answer true. False is kept for a readable manifest with an object missing or of the wrong
    // size.
    std::string text;
    try {
      text = readFile(remoteFolder / "manifest.json");
    } catch (const std::exception&) {
      return true;  // nothing published yet
    }
    Manifest manifest;
    try {
      manifest = decodeManifest(text);
    } catch (const std::exception&) {
      return true;  // half written by the WebDAV server: no reader sees it as a manifest
    }
    for (const ManifestFile& file : manifest.files) {
      // A file without a chunk list is stored as one object under its own hash, so it is treated
      // as a single chunk: a 200,000-byte file without `c` becomes Chunk{h, 200000}.
      for (const Chunk& chunk : file.c.value_or(std::vector<Chunk>{Chunk{file.h, file.s}})) {
        std::error_code error;
        // With an error_code, file_size returns the largest uintmax_t instead of throwing, so a
        // missing object fails the same comparison as a short one. Sizes are compared here, not
        // contents.
        if (fs::file_size(remoteFolder / "files" / chunk.h.hex(), error) != static_cast<std::uintmax_t>(chunk.s)) {
          ADD_FAILURE() << "the manifest of build " << manifest.build << " names " << chunk.h << ", which is missing";
          return false;
        }
      }
    }
    return true;
  }

  // Declared first because the paths below are built from it, and therefore also destroyed after
  // them.
  testing::TempDir work;
  fs::path app = work / "source/Quillmoor.app";
  fs::path bucket = work / "bucket";
};

// One web server stays up across both uploads, so the second launch finds build 2 at the address
// it installed build 1 from.
TEST_F(Store, AnUploadedStoreUpdatesTheLauncher) {
  fs::create_directories(bucket);
  WebdavRemote remote(bucket, work.path());
  publishBuild(1);
  auto first = upload(remote);
  ASSERT_EQ(first->wait(), 0) << first->output() << first->errors();
  const std::string said = first->output();
  // Offsets in the output stand for the order of the steps. A line that was not printed gives
  // npos, the largest value, which is not less than anything, so a missing earlier line fails its
  // comparison.
  const std::size_t objects = said.find("uploading objects to bucket:game/files…\n");
  const std::size_t checked = said.find(" objects of build 1 on the remote\n");
  const std::size_t history = said.find("uploaded bucket:game/builds/1.json\n");
  const std::size_t manifest = said.find("uploaded bucket:game/manifest.json\n");
  EXPECT_LT(objects, checked) << said;
  EXPECT_LT(checked, history) << said;
  EXPECT_LT(history, manifest) << said;
  // The last offset needs its own check: if this line were missing, npos would still satisfy the
  // comparison before it.
  ASSERT_NE(manifest, std::string::npos) << said;
  EXPECT_EQ(readFile(bucket / "game/manifest.json"), readFile(work / "store/manifest.json"));

  testing::NginxServer served(bucket / "game");
  ASSERT_EQ(launch(served.base(), work / "install").status, 0);
  EXPECT_EQ(readFile(work / "install/game/Quillmoor.app/Contents/Resources/pack.bin"),
            readFile(app / "Contents/Resources/pack.bin"));

  // Publishes over the same store folder and rewrites pack.bin in `app`, so the final comparison
  // can hold only if the launcher replaced build 1's copy.
  publishBuild(2);
  auto second = upload(remote);
  ASSERT_EQ(second->wait(), 0) << second->output() << second->errors();
  const auto run = launch(served.base(), work / "install");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("manifest: version 1.2 build 2"));
  EXPECT_EQ(readFile(work / "install/game/Quillmoor.app/Contents/Resources/pack.bin"),
            readFile(app / "Contents/Resources/pack.bin"));
}

// The promise is tested in two ways: by killing an upload among its objects, and by checking the
// remote again and again while an upload runs to its end.
TEST_F(Store, AManifestOnTheRemoteNeverNamesAMissingObject) {
  fs::create_directories(bucket);
  publishBuild(1);
  {
    // Lives only inside this block. `cut` is declared later and so is destroyed first, then the
    // server goes at the closing brace, before the folder is examined.
    WebdavRemote remote(bucket, work.path());
    ASSERT_EQ(upload(remote)->wait(), 0);
    publishBuild(2);
    // Cut short while the objects go up: the remote keeps build 1, whole. (The
    // remote goes too, so that the copy the tool started ends with it.)
    auto cut = upload(remote, {"RCLONE_BWLIMIT=2M"});
    // The message shows that the object phase has begun; the pause after it lets some data go out,
    // so the kill lands between the first object and the manifest.
    ASSERT_TRUE(cut->waitForOutput("uploading objects"));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // SIGKILL cannot be caught, so the tool gets no chance to tidy up or finish. The non-zero
    // status below confirms that it was really cut short; an upload that had completed would prove
    // nothing.
    cut->signal(SIGKILL);
    EXPECT_NE(cut->wait(), 0);
  }
  EXPECT_TRUE(manifestIsWhole(bucket / "game"));
  EXPECT_EQ(decodeManifest(readFile(bucket / "game/manifest.json")).build, 1);

  // A new server over the same folder, so this upload starts from whatever the interrupted one
  // left behind.
  WebdavRemote remote(bucket, work.path());
  // Watched while it runs to the end: at no moment does the manifest lack an object.
  auto whole = upload(remote, {"RCLONE_BWLIMIT=4M"});
  // The 20 ms timeout doubles as the polling interval: each time the final line has not yet
  // appeared, the folder is checked once. A failed check has already recorded its failure, so the
  // loop just stops.
  while (!whole->waitForOutput("uploaded bucket:game/manifest.json", std::chrono::milliseconds(20))) {
    if (!manifestIsWhole(bucket / "game")) break;
  }
  ASSERT_EQ(whole->wait(), 0) << whole->output() << whole->errors();
  // The loop ends as soon as the line is seen, without looking at the manifest that was just
  // stored, hence one more check.
  EXPECT_TRUE(manifestIsWhole(bucket / "game"));
  EXPECT_EQ(decodeManifest(readFile(bucket / "game/manifest.json")).build, 2);
}

TEST_F(Store, AnUploadThatCannotFindItsObjectsLeavesTheManifestAlone) {
  // An rclone that uploads nothing and lists an empty remote.
  const fs::path fake = work / "bin/rclone";
  // The script logs each subcommand and exits with 0, so the copy looks successful. Only the empty
  // list it prints for lsjson reveals that no object arrived.
  testing::writeFile(fake, "#!/bin/sh\necho \"$1\" >> '" + (work / "calls").string() +
                               "'\n[ \"$1\" = lsjson ] && echo '[]'\nexit 0\n");
  fs::permissions(fake, fs::perms(0755));
  publishBuild(1);
  const auto run = testing::runCommand("env PATH='" + (work / "bin").string() +
                                       ":/usr/bin:/bin' '" QUILL_PUBLISH_EXE "' upload '" + (work / "store").string() +
                                       "' bucket:game");
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.output, HasSubstr("after the upload; manifest.json was not uploaded\n"));
  // The exact log shows that the tool stopped after the listing: no copyto followed, the call that
  // sends the history entry and the manifest.
  EXPECT_EQ(readFile(work / "calls"), "copy\nlsjson\n");
}

TEST_F(Store, AnUploadSendsThePlainObjectsThenTheExtensionsThenTheManifest) {
  // Text to compress, small files to pack and a file that changes a little from build 1
  // to build 2: the build has an extension, patches too.
  testing::writeFile(app / "Contents/Resources/words.txt", std::string(100'000, 'w'));
  // `i % 26` gives 26 different contents for 40 files: file 26 holds the letter 'a' again, like
  // file 0, so 14 files repeat earlier ones.
  for (int i = 0; i < 40; ++i) {
    testing::writeFile(app / ("Contents/Resources/t/" + std::to_string(i) + ".txt"), std::string(3000, 'a' + i % 26));
  }
  std::string level = testing::randomText(200'000, 5);
  testing::writeFile(app / "Contents/Resources/level.bin", level);
  publishBuild(1);
  // Flips one bit in the middle of the 200,000 bytes, so level.bin differs between the two builds
  // in a single byte and a patch is worth having.
  level[100'000] ^= 1;
  testing::writeFile(app / "Contents/Resources/level.bin", level);
  publishBuild(2);
  // A real rclone, wrapped to note after each call what the remote (a folder) holds.
  const fs::path remote = work / "remote";
  const fs::path wrapper = work / "bin/rclone";
  // The real rclone is called by its full path, since a bare name would find this wrapper again
  // through PATH. A failed call passes its status on and is not logged. The closing `exit 0` keeps
  // an ls of a folder that does not exist yet from looking like a failed upload.
  testing::writeFile(wrapper,
                     "#!/bin/sh\n/usr/bin/rclone \"$@\" || exit $?\n"
                     "{ echo \"== $1\"; ls '" +
                         remote.string() + "' '" + remote.string() + "/files'; } >> '" + (work / "calls").string() +
                         "' 2>/dev/null\nexit 0\n");
  fs::permissions(wrapper, fs::perms(0755));
  const auto run = testing::runCommand("env PATH='" + (work / "bin").string() +
                                       ":/usr/bin:/bin' RCLONE_CONFIG=/dev/null '" QUILL_PUBLISH_EXE "' upload '" +
                                       (work / "store").string() + "' '" + remote.string() + "'");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_LT(run.output.find("uploading objects to"), run.output.find("uploading the store extension's objects to"));

  // What the remote held after each call, in order.
  std::vector<std::pair<std::string, std::set<std::string>>> calls;
  // Each call left a "== name" line and then two listings. "== copy", a heading ending in ':',
  // "files", a blank line, another heading and one hash become {"copy", {"files", hash}}. The
  // names from both folders share one set.
  std::istringstream lines(readFile(work / "calls"));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("== ")) {
      calls.emplace_back(line.substr(3), std::set<std::string>{});
    } else if (!line.empty() && !line.ends_with(":") && !calls.empty()) {
      calls.back().second.insert(line);
    }
  }
  const StoreExtension current = *readStoreExtension(readFile(work / "store/manifest.json")).extension;
  // Checked before the first patch is read through begin() and front() below.
  ASSERT_EQ(current.patches.size(), 1u);
  std::set<std::string> extension;
  for (const auto& [name, size] : objectsOf(current)) extension.insert(name);
  EXPECT_TRUE(extension.contains(current.patches.begin()->second.front().h.hex())) << "the patch goes with the rest";
  std::set<std::string> every;
  // Takes whatever the store folder holds, so objects that remain from build 1 are expected on the
  // remote as well.
  for (const auto& entry : fs::directory_iterator(work / "store/files")) every.insert(entry.path().filename().string());
  std::set<std::string> plain;
  // set_difference needs both ranges sorted by the same order, which std::set provides. The result
  // is the objects that the extension does not name.
  std::set_difference(every.begin(), every.end(), extension.begin(), extension.end(),
                      std::inserter(plain, plain.end()));
  ASSERT_GE(extension.size(), 2u);  // a copy of words.txt and a pack
  // Compares for equality, so an object sent too early fails just as a missing one does. "files"
  // is in the set because ls lists the remote's top folder; "builds" appears there from call 3,
  // the first history copy.
  const auto holds = [&](std::size_t call, const std::set<std::string>& objects, bool manifest) {
    std::set<std::string> expected = objects;
    expected.insert("files");
    if (manifest) expected.insert("manifest.json");
    if (call >= 3) expected.insert("builds");
    EXPECT_EQ(calls.at(call).second, expected) << "after call " << call << ", " << calls.at(call).first;
  };
  // The shortest run is copy, copy, lsjson, then a copyto for the history entry and one for the
  // manifest. More history copies may come in between, so the manifest's call is taken from the
  // back and not by index.
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(calls[0].first, "copy");
  holds(0, plain, false);
  EXPECT_EQ(calls[1].first, "copy");
  holds(1, every, false);
  EXPECT_EQ(calls[2].first, "lsjson");
  EXPECT_EQ(calls[3].first, "copyto");  // the history entry
  holds(3, every, false);
  EXPECT_EQ(calls.back().first, "copyto");
  holds(calls.size() - 1, every, true);
  EXPECT_EQ(readFile(remote / "manifest.json"), readFile(work / "store/manifest.json"));
}

// The headers an object was stored with, as a HEAD request to the bucket's endpoint
// reads them back: names in lower case.
std::map<std::string, std::string> headersOf(const std::string& url) {
  const auto run = testing::runCommand("curl -sS -I '" + url + "'");
  std::map<std::string, std::string> headers;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    // HTTP ends lines with CRLF and getline removes only the LF; a leftover '\r' would make the
    // comparisons of values fail.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The status line has no ": " and is skipped. "Cache-Control: no-cache" splits at offset 13
    // into "cache-control" and "no-cache".
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // tolower is undefined for negative values, hence the unsigned char parameter.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    headers[name] = line.substr(colon + 2);
  }
  return headers;
}

TEST_F(Store, AnS3BucketGetsEachObjectWithItsHeadersInOrderAndServesTheGame) {
  // unavailable() gives the reason why the server cannot run here, or an empty string when it can;
  // the test is then skipped with that reason.
  if (const std::string why = testing::S3Server::unavailable(); !why.empty()) GTEST_SKIP() << why;
  testing::S3Server s3(work / "s3", "game");
  const auto signingKey = work / "keys/quill.pem";
  fs::create_directories(signingKey.parent_path());
  generateSigningKey(signingKey);
  // Hides the fixture's upload() inside this test: same tool and store, but with the S3 remote's
  // settings and a destination under the prefix "quill".
  const auto upload = [&](std::vector<std::string> extra = {}) {
    std::vector<std::string> environment = s3.rcloneEnvironment(work.path());
    environment.insert(environment.end(), extra.begin(), extra.end());
    return std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{QUILL_PUBLISH_EXE, "upload", (work / "store").string(), "s3:game/quill"}, environment);
  };
  const Manifest first = publishBuild(1, signingKey);
  auto uploading = upload();
  ASSERT_EQ(uploading->wait(), 0) << uploading->output() << uploading->errors();

  // Objects never change under their names; the rest is revalidated every time.
  const std::string base = s3.bucketUrl() + "quill/";
  // Needs the manifest's last file to carry a chunk list, since `c` is dereferenced without a
  // check.
  const std::string object = "files/" + first.files.back().c->front().h.hex();
  // max-age=31536000 is 365 days in seconds. The signature is text while both manifests are JSON,
  // so the content types are checked one by one.
  const std::vector<std::tuple<std::string, std::string, std::string>> kinds = {
      {object, "public, max-age=31536000, immutable", "application/octet-stream"},
      {"builds/1.json", "no-cache", "application/json"},
      {"manifest.json.sig", "no-cache", "text/plain; charset=utf-8"},
      {"manifest.json", "no-cache", "application/json"},
  };
  for (const auto& [path, caching, type] : kinds) {
    SCOPED_TRACE(path);
    const auto headers = headersOf(base + path);
    // An absent header is compared as an empty string, which gives a readable failure where at()
    // would throw.
    EXPECT_EQ(headers.contains("cache-control") ? headers.at("cache-control") : "", caching);
    EXPECT_EQ(headers.contains("content-type") ? headers.at("content-type") : "", type);
  }
  // Stored in the order that keeps every manifest on the bucket whole.
  const std::string log = s3.log();
  // The offset of an object's line in the server's log, so a smaller value means stored earlier.
  // An object never stored gives npos and fails as the left side of a comparison.
  const auto stored = [&](const std::string& path) { return log.find("Stored object \"quill/" + path + "\""); };
  ASSERT_NE(stored("manifest.json"), std::string::npos) << log;
  for (const ManifestFile& file : first.files) {
    const std::string name = "files/" + (file.c ? file.c->front().h : file.h).hex();
    EXPECT_LT(stored(name), stored("builds/1.json")) << name;
  }
  EXPECT_LT(stored("builds/1.json"), stored("manifest.json.sig"));
  EXPECT_LT(stored("manifest.json.sig"), stored("manifest.json"));

  // Players install from the bucket's endpoint.
  const auto installed = launch(base, work / "install");
  ASSERT_EQ(installed.status, 0) << installed.output;
  EXPECT_EQ(readFile(work / "install/game/Quillmoor.app/Contents/Resources/pack.bin"),
            readFile(app / "Contents/Resources/pack.bin"));

  // An upload of build 2 cut short among its objects: the bucket still serves build 1 whole.
  publishBuild(2, signingKey);
  auto cut = upload({"RCLONE_BWLIMIT=2M"});
  ASSERT_TRUE(cut->waitForOutput("uploading objects"));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  cut->signal(SIGKILL);
  EXPECT_NE(cut->wait(), 0);
  // An empty root forces the launcher to fetch build 1 in full; the earlier install already has
  // its files and would prove less.
  const auto fresh = launch(base, work / "fresh");
  ASSERT_EQ(fresh.status, 0) << fresh.output;
  EXPECT_THAT(fresh.output, HasSubstr("manifest: version 1.1 build 1"));
}

TEST_F(Store, AStoreWithAProblemIsFoundOutAndNeverUploaded) {
  // An rclone that only notes that it was called.
  const fs::path fake = work / "bin/rclone";
  testing::writeFile(fake, "#!/bin/sh\necho \"$1\" >> '" + (work / "calls").string() +
                               "'\n[ \"$1\" = lsjson ] && echo '[]'\nexit 0\n");
  fs::permissions(fake, fs::perms(0755));
  const Manifest manifest = publishBuild(1);
  const std::string store = (work / "store").string();
  const auto verify = [&] { return testing::runCommand("'" QUILL_PUBLISH_EXE "' verify '" + store + "'"); };
  const auto upload = [&](const std::string& options) {
    return testing::runCommand("env PATH='" + (work / "bin").string() +
                               ":/usr/bin:/bin' '" QUILL_PUBLISH_EXE "' upload " + options + " '" + store +
                               "' bucket:game");
  };
  const auto whole = verify();
  EXPECT_EQ(whole.status, 0) << whole.output;
  EXPECT_THAT(whole.output, HasSubstr(": no problem\n"));

  // The last chunk of the manifest's last file, which must have a chunk list.
  const fs::path object = work / "store/files" / manifest.files.back().c->back().h.hex();
  const std::string bytes = readFile(object);
  fs::remove(object);
  // Dropping the first byte and adding one at the end keeps the length ("abcd" would become
  // "bcdx"), so a check of sizes alone could not notice it.
  testing::writeFile(object, bytes.substr(1) + "x");  // same size, other bytes
  const std::string problem = "files/" + object.filename().string() + ": is damaged";
  const auto found = verify();
  EXPECT_EQ(found.status, 1);
  EXPECT_THAT(found.output, HasSubstr(problem));
  EXPECT_THAT(found.output, HasSubstr(": 1 problem\n"));

  const auto refused = upload("");
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.output, HasSubstr(problem));
  EXPECT_THAT(refused.output, HasSubstr("the store has 1 problem; manifest.json was not uploaded\n"));
  // The script creates this file on its first call, so its absence means that rclone was not
  // started even once.
  EXPECT_FALSE(fs::exists(work / "calls"));  // nothing was sent

  // The result is ignored because the empty listing stops this upload later anyway; what counts is
  // that the log begins with a copy.
  upload("--no-verify");  // told not to check: the copy starts
  EXPECT_THAT(readFile(work / "calls"), ::testing::StartsWith("copy\n"));
}

// The origin serves the store folder directly and the edge fetches from the origin, so a publish
// is visible without any upload. Request counts at both show who answered.
TEST_F(Store, ACachingEdgeServesObjectsFromItsCacheAndANewBuildAtOnce) {
  publishBuild(1);
  testing::NginxServer origin(work / "store");
  testing::NginxServer edge(testing::CacheInFront{origin.base()});
  // Fills the edge's cache with build 1, so the objects that both builds share are already there
  // when build 2 comes.
  ASSERT_EQ(launch(edge.base(), work / "first").status, 0);

  const Manifest next = publishBuild(2);
  auto run = launch(edge.base(), work / "first");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("manifest: version 1.2 build 2"));
  // A second player gets every object of the build from the edge alone.
  run = launch(edge.base(), work / "second");
  ASSERT_EQ(run.status, 0) << run.output;
  // The first player's runs brought each object through the edge once, a miss that reached the
  // origin. The second player's empty root needs them all again, which adds one cache hit each and
  // no request to the origin.
  for (const ManifestFile& file : next.files) {
    for (const Chunk& chunk : file.c.value_or(std::vector<Chunk>{Chunk{file.h, file.s}})) {
      EXPECT_EQ(origin.requests("/files/" + chunk.h), 1) << file.p;
      EXPECT_EQ(edge.cacheHits("/files/" + chunk.h), 1) << file.p;
    }
  }
  // The manifest is asked of the origin on every run.
  EXPECT_EQ(origin.requests("/manifest.json"), 3);
  const auto headers = testing::runCommand("curl -sI '" + origin.base() + "files/" + next.files.front().h + "'");
  EXPECT_THAT(headers.output, HasSubstr("Cache-Control: public, max-age=31536000, immutable"));
}

}  // namespace
}  // namespace quill
