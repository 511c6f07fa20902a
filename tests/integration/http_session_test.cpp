/*
 * Exercises HTTP transfers end to end against a test server running in the same process, checking
 * what callers get back and how transfers are ended. Each test first scripts the server with put
 * or always, then sends requests through a session and checks the response, the callbacks or the
 * exception. Most use the fixture's session, while the tests of deadlines, rate limits and
 * certificates build their own with the settings they need. Timing checks use the steady clock and
 * leave margins for scheduling delays.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "net/http_connection.h"
#include "net/http_session.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace quill {
namespace {

using testing::Answer;
using ::testing::HasSubstr;

// GoogleTest builds a new fixture for each test, so scripted answers and session state do not
// carry over. The server is declared before the session and is therefore destroyed after it.
class Http : public ::testing::Test {
 protected:
  // The path is appended to the server's base with no separator, so callers pass it without a
  // leading slash. The default bound is the largest 64-bit value, which in practice means no
  // limit, and a default stop token can never be triggered.
  HttpResponse get(const std::string& path, std::int64_t maxBody = std::numeric_limits<std::int64_t>::max(),
                   std::stop_token stop = {}) {
    HttpRequest request;
    request.url = server.base() + path;
    request.maxBody = maxBody;
    return session.get(request, stop);
  }

  testing::TestServer server;
  HttpSession session{HttpSettings{.idleLimit = std::chrono::milliseconds(1000),
                                   .wholeTransferLimit = std::chrono::milliseconds(5000),
                                   .manifestIdleLimit = std::chrono::milliseconds(1000),
                                   .userAgent = "QuillmoorLauncher/7 (Linux test)"}};
};

TEST_F(Http, AnyStatusComesBackWithItsBody) {
  server.put("a", "body");
  // An error status is returned as a response and does not throw, so callers have to look at the
  // status themselves.
  server.always("gone", {Answer::Kind::status, 410, "page"});
  const HttpResponse ok = get("a");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "body");
  const HttpResponse gone = get("gone");
  EXPECT_EQ(gone.status, 410);
  EXPECT_EQ(gone.body, "page");
  EXPECT_EQ(gone.bytes, 4);
  EXPECT_EQ(server.lastHeader("User-Agent"), "QuillmoorLauncher/7 (Linux test)");
}

TEST_F(Http, BodiesPastTheBoundAreCutOff) {
  server.put("big", std::string(1'000'000, 'b'));
  server.always("error", {Answer::Kind::status, 404, std::string(1'000'000, 'e')});
  const HttpResponse big = get("big", 1000);
  EXPECT_EQ(big.status, 200);
  EXPECT_TRUE(big.truncated);
  EXPECT_LE(big.body.size(), 1000u);
  EXPECT_GT(big.bytes, 1000);  // what came over the wire still counts
  const HttpResponse error = get("error", 1000);
  EXPECT_EQ(error.status, 404);  // judged by its status, whatever its length
  EXPECT_TRUE(error.truncated);
  // A body exactly as long as its bound is complete: 1,000,000 bytes under a bound of 1,000,000
  // must not count as truncated.
  EXPECT_FALSE(get("big", 1'000'000).truncated);
}

TEST_F(Http, ARangeIsAskedOnlyWhenWantedAndItsHeadComesBeforeItsBody) {
  server.put("a", "0123456789");
  const std::string tag = server.entityTag("a");
  struct Case {
    const char* name;
    std::optional<std::int64_t> from;
    std::string ifRange;
    long status;
    std::string contentRange;
    std::string body;
  };
  // The object holds bytes 0 to 9. Starting at 4 leaves six bytes, "456789", described as 4-9/10.
  // Starting at 10 is one past the last byte, so the answer is 416 with only the total length. A
  // tag that no longer matches turns the range request into a plain 200 with the whole object, so
  // a resuming caller must check the status before appending.
  const std::vector<Case> cases = {
      {"no range: no header, the whole body", std::nullopt, "", 200, "", "0123456789"},
      {"a range from a byte on", 4, "", 206, "bytes 4-9/10", "456789"},
      {"a range while the object keeps its tag", 4, tag, 206, "bytes 4-9/10", "456789"},
      {"a range of an object that changed: whole", 4, "\"another\"", 200, "", "0123456789"},
      {"a range past the end", 10, "", 416, "bytes */10", ""},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    HttpRequest request;
    request.url = server.base() + "a";
    request.rangeFrom = item.from;
    request.ifRange = item.ifRange;
    std::string body;
    std::vector<long> headsSeen;  // the status each time a head came, and when the body began
    request.onHead = [&](const HttpResponse& head) {
      EXPECT_TRUE(body.empty()) << "the head comes first";
      headsSeen.push_back(head.status);
    };
    request.onData = [&](const char* data, std::size_t length) { body.append(data, length); };
    const HttpResponse response = session.get(request);
    EXPECT_EQ(response.status, item.status);
    EXPECT_EQ(response.contentRange, item.contentRange);
    EXPECT_EQ(response.entityTag, tag);
    EXPECT_EQ(body, item.body);
    // The head is expected once for each answer that delivers a body, and not at all for the 416
    // case, whose body is empty.
    EXPECT_EQ(headsSeen, item.body.empty() ? std::vector<long>{} : std::vector<long>{item.status});
    EXPECT_EQ(server.lastHeader("Range"), item.from ? "bytes=" + std::to_string(*item.from) + "-" : "");
    EXPECT_EQ(server.lastHeader("If-Range"), item.ifRange);
  }
}

TEST_F(Http, AHeadItsJudgeRefusesEndsTheTransfer) {
  server.put("big", std::string(1'000'000, 'b'));
  HttpRequest request;
  request.url = server.base() + "big";
  // The exception has to come out of get with its own message, and no body byte may reach onData
  // before it does.
  request.onHead = [](const HttpResponse&) { throw std::runtime_error("not what was asked"); };
  std::int64_t written = 0;
  request.onData = [&](const char*, std::size_t length) { written += static_cast<std::int64_t>(length); };
  try {
    session.get(request);
    FAIL() << "fetched";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "not what was asked");
  }
  EXPECT_EQ(written, 0);
}

TEST_F(Http, RedirectsOnlyToHttp) {
  server.put("target", "here");
  server.always("to-target", {Answer::Kind::redirect, 302, server.base() + "target"});
  server.always("to-file", {Answer::Kind::redirect, 302, "file:///etc/passwd"});
  EXPECT_EQ(get("to-target").body, "here");
  EXPECT_THROW(get("to-file"), TransportError);
}

TEST_F(Http, ATrickleCannotHoldATransferPastItsDeadline) {
  // One byte every 100 ms keeps clear of the idle limit; only the deadlines end it.
  server.always("trickle", {Answer::Kind::trickle, 200, "", std::chrono::milliseconds(100)});
  // The general limit of 20 seconds is far above the bounds checked below, so finishing in time
  // shows that a narrower deadline ended the transfer.
  HttpSession limited{HttpSettings{.idleLimit = std::chrono::milliseconds(1000),
                                   .wholeTransferLimit = std::chrono::milliseconds(20'000),
                                   .manifestIdleLimit = std::chrono::milliseconds(1000),
                                   .manifestDeadline = std::chrono::milliseconds(800),
                                   .sizedGrace = std::chrono::milliseconds(800),
                                   .minimumBytesPerSecond = 1'000'000,
                                   .userAgent = ""}};
  // The request is taken by value, so setting the address leaves the caller's copy alone. Returns
  // how long the transfer ran before it failed.
  const auto timed = [&](HttpRequest request) {
    request.url = server.base() + "trickle";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(limited.get(request), TransportError);
    return std::chrono::steady_clock::now() - started;
  };
  HttpRequest manifest;
  manifest.manifest = true;
  EXPECT_LT(timed(manifest), std::chrono::seconds(5));
  HttpRequest unit;
  // 1,000,000 bytes at 1,000,000 bytes per second give 1 second, and the grace of 800 ms makes 1.8
  // seconds, well under the 6 allowed.
  unit.expectedSize = 1'000'000;  // one second at the minimum rate, plus the grace
  EXPECT_LT(timed(unit), std::chrono::seconds(6));
}

// What a transfer's watch throws ends it, on a connection of its own as on the
// session's, long before its idle limit would.
TEST_F(Http, AWatchEndsATransferWithWhatItThrows) {
  server.always("stall", {Answer::Kind::stall});
  const auto watched = [&](std::chrono::steady_clock::time_point started) {
    HttpRequest request;
    request.url = server.base() + "stall";
    // The start time is captured by value because the request, and the watch inside it, outlive
    // this lambda's call.
    request.watch = [started] {
      if (std::chrono::steady_clock::now() - started > std::chrono::milliseconds(50)) {
        throw std::runtime_error("given up");
      }
    };
    return request;
  };
  const auto expectGivenUp = [](const std::exception_ptr& failure) {
    ASSERT_TRUE(failure);
    try {
      std::rethrow_exception(failure);
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "given up");
    }
  };
  auto started = std::chrono::steady_clock::now();
  std::exception_ptr failure;
  {
    HttpConnection connection(session, {});
    // The outcome arrives through the callback, which runs only while the loop drives the
    // connection. The failure is declared outside the block so that it can be checked after the
    // connection is gone.
    connection.start(watched(started), [&](HttpResponse, std::exception_ptr ended) { failure = ended; });
    while (connection.running() > 0) connection.perform(std::chrono::milliseconds(100));
  }
  expectGivenUp(failure);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(600));

  // The clock is restarted because the watch measures from this moment; with the old start it
  // would already be past its 50 ms.
  started = std::chrono::steady_clock::now();
  try {
    session.get(watched(started));
  } catch (...) {
    failure = std::current_exception();
  }
  expectGivenUp(failure);
}

TEST_F(Http, AnAnswerSaysWhenItsFirstByteCame) {
  server.put("late", "body");
  server.always("late", Answer(Answer::Kind::stall, 200, "", std::chrono::milliseconds(200)));
  EXPECT_GE(get("late").firstByte, std::chrono::milliseconds(200));
  server.put("now", "body");
  EXPECT_LT(get("now").firstByte, std::chrono::milliseconds(200));
}

TEST_F(Http, KeptBodiesStayWithinTheirBound) {
  server.always("endless", {Answer::Kind::endless});
  const HttpResponse response = get("endless", 3'000'000);
  EXPECT_TRUE(response.truncated);
  // Capacity is checked, not size, because a string that grows by doubling can reserve far more
  // memory than the bytes it keeps.
  EXPECT_LE(response.body.capacity(), 3'000'000u + bodySlack);
}

TEST_F(Http, TransportFailuresAndCancellationThrow) {
  HttpRequest refused;
  refused.url = "http://127.0.0.1:9/x";
  try {
    session.get(refused);
    FAIL() << "connected";
  } catch (const TransportError& error) {
    EXPECT_THAT(error.what(), HasSubstr("127.0.0.1"));
  }
  server.always("stall", {Answer::Kind::stall});
  EXPECT_THROW(get("stall"), TransportError);  // the idle limit ends it

  std::stop_source stop;
  // Stop is requested before the transfer begins, so even an answer that is ready at once must end
  // in Cancelled.
  stop.request_stop();
  server.put("a", "body");
  EXPECT_THROW(get("a", std::numeric_limits<std::int64_t>::max(), stop.get_token()), Cancelled);
}

TEST_F(Http, ARateLimitHoldsForAllTransfersTogether) {
  // Four transfers of 3 MiB at once under 2 MiB/s: the bytes of any five seconds stay
  // within a tenth of the limit, and the whole takes as long as the limit says.
  constexpr std::int64_t rate = 2 << 20;
  HttpSettings settings;
  settings.idleLimit = std::chrono::milliseconds(5000);
  settings.maxBytesPerSecond = rate;
  HttpSession limited{settings};
  // Guards the arrivals, which the four transfer threads append to through their onData callbacks.
  std::mutex mutex;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::size_t>> arrivals;
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::jthread> transfers;
  for (int i = 0; i < 4; ++i) {
    const std::string path = "big" + std::to_string(i);
    server.always(path, Answer::generatedBody(3 << 20));
    // The path is copied into the thread because the loop variable ends with its iteration while
    // the transfer is still running.
    transfers.emplace_back([&, path] {
      HttpRequest request;
      request.url = server.base() + path;
      request.expectedSize = 3 << 20;
      request.onData = [&](const char*, std::size_t size) {
        std::lock_guard lock(mutex);
        arrivals.emplace_back(std::chrono::steady_clock::now(), size);
      };
      EXPECT_EQ(limited.get(request).bytes, 3 << 20);
    });
  }
  // Destroying a jthread joins it, so every transfer has ended here. The elapsed time then covers
  // them all, and the arrivals can be read without the lock.
  transfers.clear();
  // Four times 3 MiB is 12 MiB, which takes 6 seconds at 2 MiB/s; 200 ms are allowed for an
  // initial burst or rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(5800));
  std::sort(arrivals.begin(), arrivals.end());
  std::size_t front = 0;
  std::int64_t inWindow = 0;
  std::int64_t most = 0;
  // Slides a five-second window over the sorted arrivals: each one is added, then those more than
  // five seconds older are taken off the front. The front cannot pass the current arrival, whose
  // distance to itself is zero.
  for (const auto& [at, size] : arrivals) {
    inWindow += static_cast<std::int64_t>(size);
    while (at - arrivals[front].first > std::chrono::seconds(5))
      inWindow -= static_cast<std::int64_t>(arrivals[front++].second);
    most = std::max(most, inWindow);
  }
  // Five seconds at the limit are 10,485,760 bytes, so the busiest window must lie between
  // 9,437,184 and 11,534,336. The lower bound catches a limiter that holds transfers too far back.
  // Multiplying before dividing matters, since 11 / 10 alone would be 1 in integers.
  EXPECT_LE(most, rate * 5 * 11 / 10);
  EXPECT_GE(most, rate * 5 * 9 / 10);
}

TEST_F(Http, UnderARateLimitTheManifestGetsAsLongAsTheLimitNeeds) {
  // 3 MiB at 1 MiB/s take three seconds, three times the manifest's own deadline.
  HttpSettings settings;
  settings.manifestIdleLimit = std::chrono::milliseconds(2000);
  settings.manifestDeadline = std::chrono::milliseconds(1000);
  settings.maxBytesPerSecond = 1 << 20;
  HttpSession limited{settings};
  server.put("manifest.json", std::string(3 << 20, 'm'));
  HttpRequest request;
  request.url = server.base() + "manifest.json";
  request.manifest = true;
  // Above the 3 MiB body, so the bound does not cut the transfer short.
  request.maxBody = 4 << 20;
  const HttpResponse response = limited.get(request);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.bytes, 3 << 20);
}

TEST(HttpsAuthorities, ACaFileWithoutCertificatesFailsEveryHttpsTransferAndNoOther) {
  const testing::TempDir folder;
  const std::filesystem::path file = folder / "ca.pem";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // session is given the file.
  std::ofstream(file) << "not a certificate\n";
  testing::TestServer server;
  server.put("a", "body");
  HttpSettings settings;
  settings.idleLimit = std::chrono::milliseconds(1000);
  settings.caFile = file;
  // Building the session with an unusable CA file must not throw; the error belongs to the https
  // transfer that needs the certificates.
  const HttpSession session{settings};
  HttpRequest secure;
  secure.url = "https://127.0.0.1:1/a";
  try {
    session.get(secure);
    ADD_FAILURE() << "fetched";
  } catch (const TransportError& error) {
    // The message is checked because a failed connection to that port could raise a TransportError
    // too.
    EXPECT_THAT(error.what(), HasSubstr("the CA file " + file.string() + " holds no PEM certificate"));
  }
  HttpRequest plain;
  plain.url = server.base() + "a";
  EXPECT_EQ(session.get(plain).body, "body");
}

}  // namespace
}  // namespace quill
