/*
 * Checks how the manifest is fetched from a scripted test server: what is asked for, how often,
 * what is counted, and how much time and memory it may take. A fetch makes up to two attempts and
 * throws when neither gives a manifest that decodes. The body bytes of both attempts add up in
 * manifestBytes, measured after any unpacking. Tests that need other limits or a fresh start build
 * their own parts with makeParts, whose counters begin at zero.
 */
#include <gmock/gmock.h>
#ifdef _WIN32
#include <windows.h>

#include <psapi.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <fstream>
#include <thread>

#include "engine/core/launcher_error.h"
#include "formats/format_error.h"
#include "platform/file_io.h"
#include "support/engine_fixture.h"
#include "support/published_build.h"

namespace quill {
namespace {

using testing::Answer;
using ManifestFetch = testing::EngineTest;

// The most this process held in memory while `work` ran, above what it held before.
std::int64_t residentGrowthDuring(const std::function<void()>& work) {
  // Windows reports the working set in bytes. The second field of statm counts resident pages, so
  // it is multiplied by the page size.
  const auto resident = [] {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
    return static_cast<std::int64_t>(counters.WorkingSetSize);
#else
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, pages = 0;
    statm >> size >> pages;
    return pages * ::sysconf(_SC_PAGESIZE);
#endif
  };
  const std::int64_t before = resident();
  std::atomic<std::int64_t> peak = before;
  {
    // Leaving this block destroys the jthread, which asks the loop to stop and waits for it, also
    // when the work throws. The peak read below is therefore final.
    const std::jthread sampler([&](std::stop_token stop) {
      while (!stop.stop_requested()) {
        peak = std::max(peak.load(), resident());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    work();
  }
  // One more reading covers work that ends between two samples. The peak starts at the first
  // reading, so the result is never negative.
  return std::max(peak.load(), resident()) - before;
}

TEST_F(ManifestFetch, DecodesAndCountsTheBody) {
  const Manifest published = testing::publish(server, {{"a.txt", "hello"}});
  EXPECT_EQ(engine->manifests.fetchManifest(std::nullopt), published);
  EXPECT_EQ(server.requests("manifest.json"), 1);
  EXPECT_EQ(server.lastHeader("Cache-Control"), "no-cache");
  EXPECT_EQ(engine->manifests.manifestBytes(), static_cast<std::int64_t>(encodeManifest(published).size()));
  EXPECT_EQ(engine->transport.receivedBytes(), engine->manifests.manifestBytes());
  EXPECT_TRUE(eventsSnapshot().empty());
}

TEST_F(ManifestFetch, TwoAttemptsThenTheStatus) {
  server.always("manifest.json", {Answer::Kind::status, 404, "gone"});
  try {
    engine->manifests.fetchManifest(std::nullopt);
    FAIL() << "fetched";
  } catch (const LauncherError& error) {
    EXPECT_EQ(error.message(), "HTTP 404 for manifest.json");
  }
  EXPECT_EQ(server.requests("manifest.json"), 2);
  EXPECT_EQ(engine->manifests.manifestBytes(), 8);  // both error pages
  EXPECT_EQ(engine->transport.receivedBytes(), 8);
}

TEST_F(ManifestFetch, StalledFirstAttemptThenAGoodOne) {
  const Manifest published = testing::publish(server, {{"a.txt", "hello"}});
  // The stall is scripted for one request, so the second gets the published body. The byte count
  // below shows that the stalled attempt added nothing to it.
  server.script("manifest.json", {{Answer::Kind::stall}});
  EXPECT_EQ(engine->manifests.fetchManifest(std::nullopt), published);
  EXPECT_EQ(server.requests("manifest.json"), 2);
  EXPECT_EQ(engine->manifests.manifestBytes(), static_cast<std::int64_t>(encodeManifest(published).size()));
}

TEST_F(ManifestFetch, BodiesThatDoNotDecodeFailBothAttempts) {
  // The JSON is well formed and the digest has its 64 hex digits, so what is left to refuse is the
  // path that climbs out of the folder with two dots.
  const std::string unsafe = R"({"version":"1","build":1,"app":"","files":[{"p":"../../x","s":1,"h":")" +
                             std::string(64, 'a') + R"("}]})";
  for (const std::string& body : {std::string("<html>not json</html>"), unsafe}) {
    server.put("manifest.json", body);
    EXPECT_THROW(engine->manifests.fetchManifest(std::nullopt), FormatError) << body;
  }
  // Two bodies with two attempts each: a body that does not decode uses up an attempt just as a
  // failed transfer does.
  EXPECT_EQ(server.requests("manifest.json"), 4);
}

TEST_F(ManifestFetch, EveryRunAsksForTheWholeManifest) {
  // The server tags what it sends and would answer a conditional request with 304.
  const Manifest published = testing::publish(server, {{"a.txt", "hello"}});
  const auto size = static_cast<std::int64_t>(encodeManifest(published).size());
  ASSERT_EQ(engine->manifests.fetchManifest(std::nullopt), published);
  // A second set of parts on the same root plays the next run. Its own counters start at zero, so
  // a full manifest size below means that it fetched the whole body again.
  auto next = makeParts();
  EXPECT_EQ(next->manifests.fetchManifest(std::nullopt), published);
  EXPECT_EQ(server.lastHeader("If-None-Match"), "");
  EXPECT_EQ(server.lastHeader("If-Modified-Since"), "");
  EXPECT_EQ(server.lastHeader("Cache-Control"), "no-cache");
  EXPECT_EQ(next->manifests.manifestBytes(), size);
  EXPECT_EQ(next->transport.receivedBytes(), size);
  EXPECT_TRUE(logLines().empty());
  EXPECT_TRUE(std::filesystem::is_empty(root.path()));
}

TEST_F(ManifestFetch, ACompressedManifestIsDecodedAndCountedAsItsBody) {
  Manifest published = testing::publish(server, {{"a.txt", "hello"}});
  // Many files make the manifest compress well.
  for (int i = 0; i < 200; ++i) published.files.push_back(testing::entryFor({"more/" + std::to_string(1000 + i), "x"}));
  // This replaces the body that publish stored. The added files have no objects on the server,
  // which does not matter because only the manifest is fetched.
  server.put("manifest.json", encodeManifest(published));
  server.always("manifest.json", {Answer::Kind::gzipped});
  EXPECT_EQ(engine->manifests.fetchManifest(std::nullopt), published);
  EXPECT_THAT(server.lastHeader("Accept-Encoding"), ::testing::HasSubstr("gzip"));
  EXPECT_EQ(engine->manifests.manifestBytes(), static_cast<std::int64_t>(encodeManifest(published).size()));
}

TEST_F(ManifestFetch, BothAttemptsShareOneTimeBudget) {
  // A server that trickles a byte every 50 ms never trips the idle limit.
  server.always("manifest.json", {Answer::Kind::trickle, 200, "", std::chrono::milliseconds(50)});
  UpdaterOptions options = testOptions();
  // At a byte every 50 ms only about 30 bytes arrive in this time, so it is the deadline that ends
  // the fetch.
  options.http.manifestDeadline = std::chrono::milliseconds(1500);
  const auto trickled = makeParts(std::move(options));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(trickled->manifests.fetchManifest(std::nullopt), TransportError);
  const auto took = std::chrono::steady_clock::now() - started;
  // Two requests within one budget mean that the first attempt is cut off before the whole budget
  // is spent.
  EXPECT_EQ(server.requests("manifest.json"), 2);
  // Each attempt with a budget of its own would take 3 s.
  EXPECT_GE(took, std::chrono::milliseconds(1500));
  EXPECT_LT(took, std::chrono::milliseconds(2500));
}

TEST_F(ManifestFetch, TheSizeLimitIsASettingAndBoundsTheBody) {
  UpdaterOptions options = testOptions();
  options.manifestSizeLimit = 4096;
  server.always("manifest.json", Answer::generatedBody(1 << 20));
  const auto limited = makeParts(std::move(options));
  try {
    limited->manifests.fetchManifest(std::nullopt);
    FAIL() << "fetched";
  } catch (const LauncherError& error) {
    EXPECT_EQ(error.message(), "manifest.json is larger than 4096 bytes");
  }
  // Each of the two attempts may overshoot the limit by up to 64 KiB. That makes 139264 bytes at
  // most, against 2 MiB for two whole bodies.
  EXPECT_LE(limited->manifests.manifestBytes(), 2 * (4096 + 65536));
}

TEST_F(ManifestFetch, ACompressedBombHoldsNoMoreThanTheLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "memory held under AddressSanitizer is not the launcher's own";
#endif
  constexpr std::int64_t limit = std::int64_t{64} << 20;
  UpdaterOptions options = testOptions();
  options.manifestSizeLimit = limit;
  // The test server packs each body before it sends a byte: on a loaded machine that
  // takes longer than the shortened wait of the other tests.
  options.http.manifestIdleLimit = std::chrono::milliseconds(30'000);
  server.always("manifest.json", {Answer::Kind::gzipped});
  // Spaces pack a thousandfold. One manifest just fits the limit and is decoded; the
  // other goes past it and is cut off there.
  const std::string head = R"({"version":"1","build":1,"app":"","files":[])";
  std::string fits = head;
  // Padding to one byte short of the limit and then adding the brace gives exactly 67108864 bytes.
  // Spaces before a closing brace are legal JSON, so the text still decodes.
  fits.resize(static_cast<std::size_t>(limit) - 1, ' ');
  fits += '}';
  // This is 1 MiB over the limit and nothing but spaces. Parsing it would give a format error, so
  // the size message expected below shows that the limit acts first.
  const std::string past(static_cast<std::size_t>(limit + (1 << 20)), ' ');
  for (const std::string* body : std::vector<const std::string*>{&fits, &past}) {
    server.put("manifest.json", *body);
    // Built before the measuring starts, so what it holds belongs to the baseline. The options are
    // copied, not moved, because the second round needs them again.
    const auto fetching = makeParts(options);
    const std::int64_t growth = residentGrowthDuring([&] {
      try {
        EXPECT_TRUE(fetching->manifests.fetchManifest(std::nullopt).files.empty());
        // The pointer tells which body this round serves, so each outcome is accepted for its own
        // body alone.
        EXPECT_EQ(body, &fits);
      } catch (const LauncherError& error) {
        EXPECT_EQ(error.message(), "manifest.json is larger than 67108864 bytes");
        EXPECT_EQ(body, &past);
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
      }
    });
    // The text is taken where it lands and parsed there: about the limit, never a copy.
    EXPECT_LT(growth, limit * 3 / 2) << "held " << (growth >> 20) << " MiB";
  }
}

TEST_F(ManifestFetch, NoServerIsATransportError) {
  UpdaterOptions options = testOptions();
  options.base = *BaseUrl::parse("http://127.0.0.1:9/");
  const auto offline = makeParts(std::move(options));
  EXPECT_THROW(offline->manifests.fetchManifest(std::nullopt), TransportError);
  EXPECT_EQ(offline->transport.receivedBytes(), 0);
}

}  // namespace
}  // namespace quill
