// The real launcher over HTTPS: nginx with TLS and HTTP/2 on loopback, its certificate
// from an authority the test makes and the launcher is told to trust (QUILL_CA_FILE).
#include <gmock/gmock.h>

#include "platform/file_io.h"
#include "publish/publisher.h"
#include "support/delay_proxy.h"
#include "support/nginx_server.h"
#include "support/process.h"
#include "support/published_build.h"
#include "support/temp_dir.h"
#include "support/test_authority.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class Https : public ::testing::Test {
 protected:
  Https() {
    testing::writeFile(app / "Contents/MacOS/Quillmoor", std::string("#!/bin/sh\necho 11\n"));
    fs::permissions(app / "Contents/MacOS/Quillmoor", fs::perms(0755));
    testing::writeFile(app / "Contents/Resources/data.pak", data);
    publishBuild(11);
  }

  void publishBuild(std::int64_t build) const {
    PublishRequest request;
    request.appDir = app;
    request.storeDir = work / "store";
    request.version = "0.3." + std::to_string(build);
    request.build = build;
    publish(request);
  }

  testing::ProcessRun launch(const std::string& base, const fs::path& install) const {
    return testing::runCommand(
        "env QUILL_UPDATE_URL='" + base + "' QUILL_CA_FILE='" + authority.certificate().string() +
        "' '" QUILL_LAUNCHER_EXE "' --headless --no-launch --lang en --install-dir '" + install.string() + "'");
  }
  // What lies under an install root, by path relative to it.
  static std::vector<std::string> contents(const fs::path& root) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root)) paths.push_back(fs::relative(entry.path(), root));
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  testing::TempDir work;
  const fs::path app = work / "source/Quillmoor.app";
  const std::string data = testing::randomText(3'000'000, 31);
  const testing::TestAuthority authority{work.path(), "Quill Test CA"};
};

TEST_F(Https, InstallsOverHttp2FromAServerItsAuthorityVouchesFor) {
  const testing::ServerCertificate certificate = authority.issue("server", "127.0.0.1");
  testing::NginxServer nginx(work / "store", testing::Tls{certificate.certificate, certificate.key});
  ASSERT_THAT(nginx.base(), ::testing::StartsWith("https://127.0.0.1:"));

  const auto run = launch(nginx.base(), work / "install");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(readFile(work / "install/game/Quillmoor.app/Contents/Resources/data.pak"), data);
  EXPECT_EQ(nginx.requests("/manifest.json"), 1);
  EXPECT_EQ(nginx.requestsOver("HTTP/2.0"), nginx.requestsOver(""));
}

TEST_F(Https, ManySmallFilesShareFourConnectionsAndARoundTripIsNotPaidPerFile) {
  // 300 small files over a line with a round trip of 100 ms: fetched one at a time on
  // four connections they would take 300 / 4 round trips, 7.5 s.
  for (int i = 0; i < 300; ++i) {
    testing::writeFile(app / ("Contents/Resources/small/f" + std::to_string(i)), "small file " + std::to_string(i));
  }
  publishBuild(12);
  const testing::ServerCertificate certificate = authority.issue("server", "127.0.0.1");
  testing::NginxServer nginx(work / "store", testing::Tls{certificate.certificate, certificate.key});
  const testing::DelayProxy line(nginx.port(), std::chrono::milliseconds(50));

  const auto started = std::chrono::steady_clock::now();
  const auto run = launch("https://127.0.0.1:" + std::to_string(line.port()) + "/", work / "install");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(readFile(work / "install/game/Quillmoor.app/Contents/Resources/small/f299"), "small file 299");
  EXPECT_EQ(nginx.requestsOver("HTTP/2.0"), nginx.requestsOver(""));
  EXPECT_LE(nginx.connectionsFor("/files/"), 4);
  EXPECT_LT(took, std::chrono::milliseconds(3500)) << run.output;
}

TEST_F(Https, RefusesWhatItCannotTrustAndChangesNothing) {
  const testing::TempDir elsewhere;
  const testing::TestAuthority stranger{elsewhere.path(), "Stranger CA"};
  testing::NginxServer plain(work / "store");
  struct Case {
    std::string name;
    testing::ServerCertificate certificate;
    std::string redirectTo;
    std::string why;  // in curl's words, on the detail line
  };
  const std::vector<Case> cases{
      {"another name", authority.issue("other", "updates.example.org"), "", "no alternative certificate subject name"},
      {"expired", authority.issue("expired", "127.0.0.1", -std::chrono::hours(48), -std::chrono::hours(24)), "",
       "certificate has expired"},
      {"an authority not trusted", stranger.issue("stranger", "127.0.0.1"), "",
       "unable to get local issuer certificate"},
      {"a redirect to http", authority.issue("redirecting", "127.0.0.1"), plain.base(), "http"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    testing::NginxServer nginx(work / "store",
                               testing::Tls{item.certificate.certificate, item.certificate.key, item.redirectTo});
    const fs::path install = work / ("install-" + item.certificate.certificate.stem().string());
    fs::create_directories(install);
    const auto run = launch(nginx.base(), install);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_THAT(run.output,
                HasSubstr("status [failed]: Could not reach the update server. Check the internet and press Retry.\n"
                          "detail: "));
    EXPECT_THAT(run.output, HasSubstr(item.why));
    EXPECT_EQ(plain.requests("/manifest.json"), 0) << "nothing was asked of the plain server";
    for (const std::string& path : contents(install)) {
      EXPECT_TRUE(path == ".lock") << "left under the root: " << path;
    }
  }
}

// A legal but stingy server: one stream per HTTP/2 connection, each answer slow. Files
// wait for a stream without their time limits running, and every connection carries its
// share: no attempt is lost, and four connections fetch four files at a time.
TEST_F(Https, AServerThatAllowsOneStreamPerConnectionGetsEveryConnection) {
  const fs::path slowApp = work / "slow/Quillmoor.app";
  testing::writeFile(slowApp / "Contents/MacOS/Quillmoor", std::string("#!/bin/sh\n"));
  fs::permissions(slowApp / "Contents/MacOS/Quillmoor", fs::perms(0755));
  for (int i = 0; i < 7; ++i) {
    testing::writeFile(slowApp / ("Contents/Resources/f" + std::to_string(i)),
                       testing::randomText(24 * 1024, 40 + static_cast<std::uint64_t>(i)));
  }
  PublishRequest request;
  request.appDir = slowApp;
  request.storeDir = work / "slow-store";
  request.version = "0.3.1";
  request.build = 1;
  request.extension.packs = false;  // every file an object of its own, each with its stream
  publish(request);
  const testing::ServerCertificate certificate = authority.issue("server", "127.0.0.1");
  testing::NginxServer nginx(work / "slow-store",
                             testing::Tls{certificate.certificate, certificate.key, "", 16 * 1024, 1});

  const auto started = std::chrono::steady_clock::now();
  const auto run = launch(nginx.base(), work / "slow-install");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output, ::testing::Not(HasSubstr("retry"))) << run.output;
  EXPECT_EQ(nginx.requestsOver("HTTP/2.0"), nginx.requestsOver(""));
  EXPECT_EQ(nginx.connectionsFor("/files/"), 4);
  EXPECT_LE(nginx.mostOnOneConnection("/files/"), 3);
  // Each file takes about 1.5 s at that rate: two rounds on four connections, five or
  // more when one connection takes the rest.
  EXPECT_LT(took, std::chrono::seconds(5)) << run.output;
}

}  // namespace
}  // namespace quill
