/*
 * Drives a `Model` through playing, updating, verifying and choosing channels, and reads back what
 * the window would show. Runs work on a thread of their own and their events reach the model
 * through the Qt event loop, so a test starts something and then calls `processEventsUntil` with
 * the phase or detail it waits for. `ModelTest` has a game written to disk by hand and records
 * openings and quits; `ModelRun` adds an empty data folder for real runs. Those runs take their
 * folder and server from the environment, which has to be set before `start`, `verify` or
 * `chooseChannel`.
 */
#include "window/model.h"
#include "engine/run/update_run.h"

#include <gmock/gmock.h>

#include <QAction>
#include <QMenu>

#include <cstdlib>

#include "platform/file_io.h"
#include "platform/install_lock.h"
#include "platform/path_files.h"
#include "support/english_texts.h"
#include "support/published_build.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "texts/texts.h"
#include "window/launcher_view.h"
#include "window/window_support.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// The fields a window displays, compared as one value, so that a test also fails when a field it
// did not mean to touch has changed.
struct Shown {
  Phase phase;
  std::string status;
  std::string detail;
  double progress;
  std::string versionLine;
  bool operator==(const Shown&) const = default;
};

Shown shown(const Model& model) {
  return {model.phase(), model.status(), model.detail(), model.progress(), model.versionLine()};
}

// Points the launcher at a folder of its own and at a server, for the tests that start runs.
class ScopedEnvironment {
 public:
  // Sets the variables for the whole process, replacing earlier values. The destructor unsets them
  // rather than restoring them, so an inner object that ends would also take away the values of an
  // outer one.
  ScopedEnvironment(const fs::path& dataHome, const std::string& updateUrl) {
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    ::setenv("QUILL_UPDATE_URL", updateUrl.c_str(), 1);
  }
  ~ScopedEnvironment() {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("QUILL_UPDATE_URL");
  }
};

// A model whose updater has an installed game on disk, and whose opener and quit are recorded.
class ModelTest : public ::testing::Test {
 protected:
  // Lays out by hand what an update would leave: the state file naming build 11 and the game's
  // program. The updater's address is port 1 on the local machine, where no server is expected, so
  // nothing here depends on a download.
  ModelTest() {
    Manifest manifest{"0.3.0", 11, 1, "Quillmoor.app", std::nullopt, {}, std::nullopt};
    installed =
        std::make_shared<Updater>(UpdaterOptions{.root = root.path(), .base = *BaseUrl::parse("http://127.0.0.1:1/")});
    testing::writeFile(root / "installed.json", encodeInstalledState(InstalledState{manifest, {}}));
    testing::writeFile(root / "game/Quillmoor.app/Contents/MacOS/Quillmoor", std::string("#!/bin/sh\n"));
    // The path is recorded before the throw, so openings that fail are counted in `opened` as
    // well.
    model.openApplication = [this](const fs::path& app) {
      opened.push_back(app);
      if (openFails) throw std::runtime_error("no such program");
    };
    model.quit = [this] { ++quits; };
  }

  testing::TempDir root;
  // Before the model: the server closes last, once the model's connections are gone.
  testing::TestServer server;
  // Shared, so that a test can give it to the model and take it away again while the fixture keeps
  // it alive.
  std::shared_ptr<Updater> installed;
  Model model{testing::english};
  std::vector<fs::path> opened;
  bool openFails = false;
  int quits = 0;
};

TEST_F(ModelTest, StartsCheckingWithNothingElseShown) {
  EXPECT_EQ(shown(model), (Shown{Phase::checking, testing::english.checking(), "", 0.0, ""}));
  EXPECT_FALSE(model.updater);
  // Tests that the optional is unset. An optional holding `false` would be a preview that forbids
  // playing.
  EXPECT_FALSE(model.previewPlayable);
}

TEST_F(ModelTest, EventsChangeOnlyTheFieldsTheyCarry) {
  model.apply({Phase::downloading, "Downloading", "1 of 2", 0.5, "v1", std::nullopt});
  struct Case {
    std::string name;
    UpdateEvent event;
    Shown after;
  };
  const Shown start{Phase::downloading, "Downloading", "1 of 2", 0.5, "v1"};
  // The event's fields are phase, status, detail, progress, version line and log line. An absent
  // field leaves the model as it was, while an empty string or 0.0 is a value like any other and
  // replaces what was shown.
  const std::vector<Case> cases{
      {"log only", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "a log line"}, start},
      {"phase", {Phase::installing, {}, {}, {}, {}, {}}, {Phase::installing, "Downloading", "1 of 2", 0.5, "v1"}},
      {"empty status", {{}, "", {}, {}, {}, {}}, {Phase::downloading, "", "1 of 2", 0.5, "v1"}},
      {"detail", {{}, {}, "2 of 2", {}, {}, {}}, {Phase::downloading, "Downloading", "2 of 2", 0.5, "v1"}},
      {"progress back to 0", {{}, {}, {}, 0.0, {}, {}}, {Phase::downloading, "Downloading", "1 of 2", 0.0, "v1"}},
      {"version line", {{}, {}, {}, {}, "v2", {}}, {Phase::downloading, "Downloading", "1 of 2", 0.5, "v2"}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    // Puts the starting state back, so that one case's change does not carry over into the next.
    model.apply({Phase::downloading, "Downloading", "1 of 2", 0.5, "v1", std::nullopt});
    model.apply(item.event);
    EXPECT_EQ(shown(model), item.after);
  }
}

TEST_F(ModelTest, EveryAssignmentNotifiesEvenOfTheSameValue) {
  int notified = 0;
  QObject::connect(&model, &Model::changed, [&] { ++notified; });
  model.apply({Phase::checking, testing::english.checking(), "", 0.0, "", std::nullopt});
  // One signal for each of phase, status, detail, progress and version line, although they already
  // hold these values. The sixth field, the log line, is not shown and sends none, as the next
  // event confirms.
  EXPECT_EQ(notified, 5);
  model.apply({{}, {}, {}, {}, {}, "log"});
  EXPECT_EQ(notified, 5);
}

TEST_F(ModelTest, PlayableOnlyWhenReadyOrOfflineWithAnInstalledGame) {
  // Whether play is possible in each phase, given an installed game. Offline counts because the
  // game on disk can run without the server.
  const std::vector<std::pair<Phase, bool>> phases{
      {Phase::checking, false}, {Phase::downloading, false}, {Phase::installing, false}, {Phase::ready, true},
      {Phase::offline, true},   {Phase::failed, false},      {Phase::launching, false},  {Phase::selfUpdating, false}};
  for (const auto& [phase, playable] : phases) {
    SCOPED_TRACE(rawText(phase));
    model.setPhase(phase);
    model.updater = installed;
    EXPECT_EQ(model.canPlay(), playable);
    model.updater.reset();
    EXPECT_FALSE(model.canPlay()) << "no updater";
    // An updater alone is not enough: this one's root holds no installed state, so even `ready`
    // and `offline` must not allow play.
    model.updater = std::make_shared<Updater>(UpdaterOptions{
        .root = root / "empty", .base = runOf(*installed).options.base});  // nothing installed
    EXPECT_FALSE(model.canPlay());
  }
}

// The preview's value wins in both directions: true without an updater, and false over a ready
// phase with an installed game.
TEST_F(ModelTest, PreviewOverridesWhetherPlayIsPossible) {
  model.previewPlayable = true;
  EXPECT_TRUE(model.canPlay()) << "even without an updater";
  model.setPhase(Phase::ready);
  model.updater = installed;
  model.previewPlayable = false;
  EXPECT_FALSE(model.canPlay());
}

TEST_F(ModelTest, PlayStartsTheGameAndQuits) {
  model.updater = installed;
  model.setPhase(Phase::ready);
  // The phase and status change before `play` returns; the quit is awaited through the event loop.
  model.play();
  EXPECT_EQ(model.phase(), Phase::launching);
  EXPECT_EQ(model.status(), testing::english.launching());
  // The opener is called before the quit, so once `quits` has risen the opened path is there to be
  // checked.
  ASSERT_TRUE(testing::processEventsUntil([&] { return quits > 0; }));
  EXPECT_THAT(opened, ElementsAre(root / "game/Quillmoor.app"));
  EXPECT_EQ(quits, 1);
}

TEST_F(ModelTest, GameThatDoesNotStartLeavesPlayPossible) {
  model.updater = installed;
  model.apply({Phase::ready, testing::english.ready(), "", 1.0, "v1", std::nullopt});
  openFails = true;
  model.play();
  ASSERT_TRUE(testing::processEventsUntil([&] { return model.phase() == Phase::ready; }));
  // The failure returns the model to `ready` and changes the status alone: detail, progress and
  // version line stay as they were before `play`.
  EXPECT_EQ(shown(model), (Shown{Phase::ready, testing::english.notStarted("no such program"), "", 1.0, "v1"}));
  EXPECT_EQ(quits, 0);
  EXPECT_TRUE(model.canPlay());

  openFails = false;
  model.play();
  ASSERT_TRUE(testing::processEventsUntil([&] { return quits > 0; }));
  // The failed attempt and the successful one, since the opener records both.
  EXPECT_EQ(opened.size(), 2u);
}

TEST_F(ModelTest, PlayWithoutAnInstalledGameDoesNothing) {
  model.setPhase(Phase::ready);
  model.play();
  // The second way of having no game: an updater is there, but nothing is installed under its
  // root.
  model.updater =
      std::make_shared<Updater>(UpdaterOptions{.root = root / "empty", .base = runOf(*installed).options.base});
  model.play();
  // Lets anything `play` might have queued run first; otherwise an opening could still be pending
  // when the checks pass.
  QCoreApplication::processEvents();
  EXPECT_EQ(model.phase(), Phase::ready);
  EXPECT_TRUE(opened.empty());
}

TEST_F(ModelTest, EventsFromManyThreadsArriveInOrder) {
  model.updater = installed;
  // The run works in the `Quillmoor` folder below this one, not in `root` itself where the
  // fixture's game lies. With nothing installed there and no server, it ends in `failed` and not
  // in `offline`.
  ScopedEnvironment environment(root.path(), "http://127.0.0.1:1/");
  model.start();
  // The run's own events (its progress 0 among them) must all be in before ours go out.
  ASSERT_TRUE(testing::processEventsUntil([&] { return model.phase() == Phase::failed; }));
  // The callback the run itself reports through, so the events below take the same way into the
  // model as real ones.
  const auto emitTo = runOf(*model.updater).given.onEvent;
  std::vector<double> seen;
  QObject::connect(&model, &Model::changed, [&] {
    // Records changes of progress only: the signal also comes for other fields, when the progress
    // is still the old one.
    if (seen.empty() || seen.back() != model.progress()) seen.push_back(model.progress());
  });
  // One thread after the other keeps a known order; each sends its events in a burst.
  constexpr int perThread = 200;
  for (int thread = 0; thread < 3; ++thread) {
    // Joining at once fixes the order between threads. It also keeps this thread from running its
    // event loop, so a burst piles up until the wait below.
    std::thread([&, thread] {
      for (int i = 0; i < perThread; ++i) {
        UpdateEvent event;
        // Each event gets a number of its own, rising from 10.0: thread 1 begins at 210.0 and
        // thread 2 ends at 10 + 400 + 199 = 609. Starting at 10 keeps them apart from a run's
        // progress, which is 1.0 when complete.
        event.progress = 10.0 + thread * perThread + i;
        emitTo(event);
      }
    }).join();
  }
  // 609 is the last value sent, so reaching it means the earlier ones have been applied.
  ASSERT_TRUE(testing::processEventsUntil([&] { return model.progress() == 10.0 + 3 * perThread - 1; }));
  std::vector<double> ours;
  for (double value : seen) {
    if (value >= 10.0) ours.push_back(value);
  }
  // All 600 values must have been seen singly; an event dropped or merged with its neighbour would
  // make the count smaller.
  ASSERT_EQ(ours.size(), 3u * perThread);
  EXPECT_TRUE(std::is_sorted(ours.begin(), ours.end()));
}

class ModelRun : public ModelTest {
 protected:
  // Apart from `root`, so that the runs begin with nothing installed and do not meet the fixture's
  // game.
  testing::TempDir dataHome;
};

TEST_F(ModelRun, StartRunsAnUpdateAndRetryStartsAfresh) {
  testing::publish(server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\n", false, true}});
  // Leftovers as from an earlier run that failed. They differ from a fresh model's values, so the
  // check after `start` can tell which fields are reset and which are kept.
  model.setVersionLine("kept");
  model.setProgress(0.3);
  model.setDetail("old detail");
  model.setPhase(Phase::failed);
  ScopedEnvironment environment(dataHome.path(), server.base());

  model.start();
  // Phase, status and detail are set anew before `start` returns. Progress and version line keep
  // their old values until the run reports others.
  EXPECT_EQ(shown(model), (Shown{Phase::checking, testing::english.checking(), "", 0.3, "kept"}));

  ASSERT_TRUE(testing::processEventsUntil([&] { return model.phase() == Phase::ready; }));
  EXPECT_EQ(model.status(), testing::english.ready());
  EXPECT_EQ(model.progress(), 1.0);
  EXPECT_EQ(model.versionLine(), testing::english.version("0.3.11", 11));
  EXPECT_TRUE(model.canPlay());
  EXPECT_TRUE(fs::exists(dataHome / "Quillmoor/game/Quillmoor.app/Contents/MacOS/Quillmoor"));
  // Holding the old updater keeps its memory in use, so the new one cannot get the same address
  // and compare equal to it.
  const auto first = model.updater;

  model.start();
  EXPECT_NE(model.updater, first);
  EXPECT_EQ(model.phase(), Phase::checking);
  // The game is installed by now, but it cannot be played while a run is checking it.
  EXPECT_FALSE(model.canPlay());
  ASSERT_TRUE(testing::processEventsUntil([&] { return model.phase() == Phase::ready; }));
}

TEST_F(ModelRun, VerifyRepairsWhatTheStampsMissAndWaitsForABusyRun) {
  testing::publish(server,
                   {{"Contents/MacOS/Quillmoor", "#!/bin/sh\n", false, true}, {"Contents/Resources/a.txt", "alpha"}});
  ScopedEnvironment environment(dataHome.path(), server.base());
  model.start();
  ASSERT_TRUE(testing::processEventsUntil([&] { return model.phase() == Phase::ready; }));
  const fs::path damaged = dataHome / "Quillmoor/game/Quillmoor.app/Contents/Resources/a.txt";
  // The new text is as long as the old one, five bytes, and the old time is put back afterwards.
  // Neither size nor time then gives the damage away; the content has to be read.
  const auto time = fs::last_write_time(damaged);
  testing::writeFile(damaged, std::string("alphX"));
  fs::last_write_time(damaged, time);

  model.verify();
  EXPECT_TRUE(runOf(*model.updater).options.verifyAll);
  const auto running = model.updater;
  model.verify();  // busy: nothing new starts
  // The same updater means that the second call neither replaced nor restarted the run in
  // progress.
  EXPECT_EQ(model.updater, running);
  ASSERT_TRUE(testing::processEventsUntil([&] { return model.phase() == Phase::ready; }));
  EXPECT_EQ(readFile(damaged), "alpha");
}

// With no game installed there is nothing to fall back on, so an unreachable server gives `failed`
// rather than `offline`.
TEST_F(ModelRun, ServerAwayShowsWhyAndRetryIsOffered) {
  ScopedEnvironment environment(dataHome.path(), "http://127.0.0.1:1/");
  model.start();
  ASSERT_TRUE(testing::processEventsUntil([&] { return model.phase() == Phase::failed; }));
  EXPECT_EQ(model.status(), testing::english.noServer());
  EXPECT_FALSE(model.detail().empty());
  EXPECT_FALSE(model.canPlay());
}

TEST_F(ModelRun, BrokenUpdateAddressIsShownInsteadOfARun) {
  ScopedEnvironment environment(dataHome.path(), "ftp://example.org/");
  model.start();
  // No waiting is needed: `start` itself finds the address unusable and reports it without making
  // an updater.
  EXPECT_EQ(model.phase(), Phase::failed);
  EXPECT_EQ(model.status(), testing::english.noServer());
  EXPECT_EQ(model.detail(), "QUILL_UPDATE_URL is not an absolute http or https URL: ftp://example.org/");
  EXPECT_FALSE(model.updater);
}

TEST_F(ModelRun, RelaunchOpensTheNewLauncherThenQuits) {
  ScopedEnvironment environment(dataHome.path(), "http://127.0.0.1:1/");
  model.start();
  // Calls the run's handover directly, as if a new launcher had been installed. The first path,
  // the bundle, is what must be opened; the second names the program inside it. The result 0 is
  // expected even if the opening fails, as the second call shows.
  EXPECT_EQ(runOf(*model.updater)
                .handOver->start("/apps/QuillmoorLauncher.app", "/apps/QuillmoorLauncher.app/Contents/MacOS/x"),
            0);
  ASSERT_TRUE(testing::processEventsUntil([&] { return quits > 0; }));
  EXPECT_THAT(opened, ElementsAre(fs::path("/apps/QuillmoorLauncher.app")));

  // Quits even when the new launcher could not be opened.
  openFails = true;
  EXPECT_EQ(runOf(*model.updater)
                .handOver->start("/apps/QuillmoorLauncher.app", "/apps/QuillmoorLauncher.app/Contents/MacOS/x"),
            0);
  ASSERT_TRUE(testing::processEventsUntil([&] { return quits > 1; }));
}

TEST_F(ModelRun, ClosingAwaitsTheRunAndDropsLateEvents) {
  ScopedEnvironment environment(dataHome.path(), "http://127.0.0.1:1/");
  std::shared_ptr<Updater> updater;
  {
    Model gone{testing::english};
    gone.start();
    // This copy outlives the model, so the count below can show whether anything else still holds
    // the updater.
    updater = gone.updater;
  }
  EXPECT_EQ(updater.use_count(), 1) << "the run's thread has let go of its updater";
  // Events still queued, and one more, find no model: nothing is applied to freed memory.
  UpdateEvent late;
  late.status = "late";
  // Sent after the model has gone, through the callback the run had been given. The callback must
  // cope with a receiver that no longer exists.
  runOf(*updater).given.onEvent(late);
  QCoreApplication::processEvents();
  // The fixture's own model had no part in this run and must still show its first status.
  EXPECT_EQ(model.status(), testing::english.checking());
}

TEST_F(ModelRun, ARootHeldByAnotherRunIsWaitedForInSightAndClosingEndsTheWait) {
  ScopedEnvironment environment(dataHome.path(), server.base());
  fs::create_directories(dataHome / "Quillmoor");
  const UniqueFd folder = openFolder(dataHome / "Quillmoor");
  // This test holds the lock itself, which is why the awaited text names the process's own id as
  // the other run.
  const InstallLock held(folder.get(), ".lock", (dataHome / "Quillmoor/.lock").string());
  LauncherView view(model);
  model.start();
  const std::string waiting = testing::english.waitingForOtherRun(::getpid());
  ASSERT_TRUE(testing::processEventsUntil([&] { return model.detail() == waiting; }));
  EXPECT_EQ(model.phase(), Phase::checking);
  EXPECT_EQ(model.status(), testing::english.checking());
  // The bar is what makes the wait visible: the phase stays `checking` throughout, and the detail
  // says what is being waited for.
  EXPECT_TRUE(view.findChild<QWidget*>("bar")->isVisibleTo(&view));
  // The lock comes before any request, so a waiting run leaves the server alone.
  EXPECT_EQ(server.totalRequests(), 0);

  // The window closes while it waits: the run ends at once.
  const auto started = std::chrono::steady_clock::now();
  {
    // A second model on the same root, which waits for the same lock. Leaving the block destroys
    // it, and its destructor has to end the wait, because the lock stays held until the test is
    // over.
    Model closing{testing::english};
    closing.start();
    ASSERT_TRUE(testing::processEventsUntil([&] { return closing.detail() == waiting; }));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(ModelRun, AVerifyWithoutTheServerShowsWhatItFoundAndRetryVerifiesAgain) {
  testing::publish(server,
                   {{"Contents/MacOS/Quillmoor", "#!/bin/sh\n", false, true}, {"Contents/Resources/a.txt", "alpha"}});
  const fs::path damaged = dataHome / "Quillmoor/game/Quillmoor.app/Contents/Resources/a.txt";
  {
    // Limited to the first run, so that the game is installed from the live server before the
    // address changes to one that does not answer.
    ScopedEnvironment environment(dataHome.path(), server.base());
    model.start();
    ASSERT_TRUE(testing::processEventsUntil([&] { return model.phase() == Phase::ready; }));
  }
  ScopedEnvironment away(dataHome.path(), "http://127.0.0.1:1/");
  LauncherView view(model);
  const auto* note = view.findChild<QLabel*>("failedDetail");

  model.verify();
  // Two files were published, and both are found intact. Without a server that result ends in
  // `offline`, and the game stays playable.
  ASSERT_TRUE(testing::processEventsUntil([&] { return model.detail() == testing::english.verifiedIntact(2); }));
  EXPECT_EQ(model.phase(), Phase::offline);
  EXPECT_EQ(model.status(), testing::english.offline());
  EXPECT_TRUE(note->isVisibleTo(&view)) << "the verify's result stands under the status";
  EXPECT_TRUE(model.canPlay());

  testing::writeFile(damaged, std::string("alphX"));
  model.verify();
  ASSERT_TRUE(testing::processEventsUntil([&] { return model.phase() == Phase::failed; }));
  // There is no server to fetch a good copy from, so one damaged file turns the result into
  // `failed` and stops play. The detail names the file.
  EXPECT_EQ(model.status(), testing::english.damagedOffline(1));
  EXPECT_EQ(model.detail(), "Contents/Resources/a.txt");
  EXPECT_TRUE(note->isVisibleTo(&view));
  EXPECT_FALSE(model.canPlay());

  model.retry();
  EXPECT_TRUE(runOf(*model.updater).options.verifyAll) << "Retry runs the verify again";
  ASSERT_TRUE(testing::processEventsUntil([&] { return model.phase() == Phase::failed; }));
  // A plain run has no verify result to show.
  model.start();
  // The damaged file is still on disk, yet a plain run ends in `offline`: it does not read every
  // file's content as a verify does.
  ASSERT_TRUE(testing::processEventsUntil([&] { return model.phase() == Phase::offline; }));
  EXPECT_FALSE(model.verifying());
  EXPECT_FALSE(note->isVisibleTo(&view));
}

// Build `build` on the server as channel `channel` of its store; the default channel's
// last, since publishing writes manifest.json.
Manifest serveBuild(testing::TestServer& server, const std::string& channel, std::int64_t build) {
  // The resource's text is the channel's name, so reading the installed file tells which channel
  // it came from.
  Manifest manifest = testing::publish(
      server, {{"Contents/MacOS/Quillmoor", "#!/bin/sh\n", false, true}, {"Contents/Resources/a.txt", channel}},
      "Quillmoor.app", build);
  if (channel != "default") {
    manifest.channel = channel;
    // The channel's manifest has a path of its own and stays there when a later call publishes
    // another build over manifest.json.
    server.put("channels/" + channel + "/manifest.json", encodeManifest(manifest));
  }
  return manifest;
}

TEST_F(ModelRun, AChannelChosenInTheWindowIsInstalledAndLaterRunsKeepToIt) {
  serveBuild(server, "beta", 12);
  serveBuild(server, "default", 11);
  ScopedEnvironment environment(dataHome.path(), server.base());
  const fs::path file = dataHome / "Quillmoor/game/Quillmoor.app/Contents/Resources/a.txt";
  model.start();
  const auto first = model.updater;
  model.chooseChannel("beta");  // busy: nothing new starts
  EXPECT_EQ(model.updater, first);
  ASSERT_TRUE(testing::processEventsUntil([&] { return model.phase() == Phase::ready; }));
  // Still the default: the choice made during the run was dropped, not kept for later.
  EXPECT_EQ(model.choice().channel, "default");

  model.chooseChannel("beta");
  // Choosing a channel names no build, so the run takes the one the channel offers.
  EXPECT_EQ(runOf(*model.updater).options.choice, (ChoiceRequest{"beta", std::nullopt}));
  ASSERT_TRUE(testing::processEventsUntil([&] { return model.phase() == Phase::ready; }));
  EXPECT_EQ(readFile(file), "beta");
  EXPECT_EQ(model.choice().channel, "beta");
  EXPECT_EQ(model.versionLine(), testing::english.versionOn("0.3.12", 12, "beta", false));

  // Retry asks for nothing: the record keeps the run on the channel.
  model.start();
  // An empty request means "as recorded", not "the default channel". Taking it for the latter
  // would move the player off beta on the next start.
  EXPECT_EQ(runOf(*model.updater).options.choice, ChoiceRequest{});
  ASSERT_TRUE(testing::processEventsUntil([&] { return model.phase() == Phase::ready; }));
  EXPECT_EQ(readFile(file), "beta");

  model.chooseChannel("default");
  ASSERT_TRUE(testing::processEventsUntil([&] { return model.phase() == Phase::ready; }));
  // Going back replaces build 12 with build 11: the chosen channel decides, even when its build
  // number is lower.
  EXPECT_EQ(readFile(file), "default");
  EXPECT_EQ(model.choice().channel, "default");
}

TEST_F(ModelRun, TheStoresChannelsComeOnlyWhenAskedFor) {
  server.put("channels.json", R"({"channels":["beta","nightly"]})");
  ScopedEnvironment environment(dataHome.path(), server.base());
  EXPECT_EQ(model.channelList(), Model::ChannelList::unknown);
  int told = 0;
  QObject::connect(&model, &Model::channelsChanged, [&] { ++told; });
  model.loadChannels();
  EXPECT_EQ(model.channelList(), Model::ChannelList::loading);
  ASSERT_TRUE(testing::processEventsUntil([&] { return model.channelList() != Model::ChannelList::loading; }));
  EXPECT_EQ(model.channelList(), Model::ChannelList::loaded);
  EXPECT_THAT(model.channels(), ElementsAre("beta", "nightly"));
  // Once on entering `loading` and once on leaving it.
  EXPECT_EQ(told, 2);

  // A 404 means that the store has no list of channels, which is a valid, empty answer. A 500 says
  // nothing about the channels, so the list is unavailable. In both cases the names loaded before
  // must be gone.
  const std::vector<std::pair<testing::Answer, Model::ChannelList>> cases = {
      {testing::Answer(testing::Answer::Kind::status, 404), Model::ChannelList::loaded},
      {testing::Answer(testing::Answer::Kind::status, 500), Model::ChannelList::unavailable},
  };
  for (const auto& [answer, list] : cases) {
    server.always("channels.json", answer);
    model.loadChannels();
    ASSERT_TRUE(testing::processEventsUntil([&] { return model.channelList() != Model::ChannelList::loading; }));
    EXPECT_EQ(model.channelList(), list);
    EXPECT_TRUE(model.channels().empty());
  }
  // `always` holds until it is replaced, so normal serving has to be restored before the new index
  // can be read.
  server.always("channels.json", testing::Answer(testing::Answer::Kind::serve));
  server.put("channels.json", R"({"channels":["../beta"]})");
  model.loadChannels();
  ASSERT_TRUE(testing::processEventsUntil([&] { return model.channelList() != Model::ChannelList::loading; }));
  EXPECT_EQ(model.channelList(), Model::ChannelList::unavailable) << "an index of names no channel may have";
}

TEST_F(ModelRun, TheVersionLinesMenuOffersTheChannelsAndEndsAPin) {
  Manifest old = serveBuild(server, "default", 10);
  // Keeps build 10's manifest under its own name, since the next call overwrites manifest.json
  // with build 11 and the pinned run still has to find the older one.
  server.put("builds/10.json", encodeManifest(old));
  serveBuild(server, "default", 11);
  server.put("channels.json", R"({"channels":["beta"]})");
  // The recorded choice is there before the first run, which therefore installs build 10 although
  // the server's newest is 11.
  testing::writeFile(dataHome / "Quillmoor/choice.json", std::string(R"({"build":10})"));
  ScopedEnvironment environment(dataHome.path(), server.base());
  LauncherView view(model);
  auto* follow = view.findChild<QAction*>("followNewest");
  auto* channels = view.findChild<QMenu*>("channels");
  ASSERT_TRUE(follow && channels);
  // The model learns of the pin through a run, so before the first one there is nothing to offer.
  EXPECT_FALSE(follow->isVisible());

  model.start();
  ASSERT_TRUE(testing::processEventsUntil([&] { return model.phase() == Phase::ready; }));
  EXPECT_EQ(model.versionLine(), testing::english.versionOn("0.3.10", 10, std::nullopt, true));
  EXPECT_TRUE(follow->isVisible()) << "while pinned";

  // Stands for opening the submenu, which is what makes the model load the channels.
  Q_EMIT channels->aboutToShow();
  ASSERT_TRUE(testing::processEventsUntil([&] { return model.channelList() == Model::ChannelList::loaded; }));
  QStringList shown;
  // A star marks the checked entry. The default channel is listed as "Release" although the index
  // names only beta.
  for (const QAction* action : channels->actions()) shown << action->text() + (action->isChecked() ? " *" : "");
  EXPECT_EQ(shown, (QStringList{"Release *", "beta"}));

  follow->trigger();
  // Asks for the newest build by kind, not by number, which ends the pin.
  EXPECT_EQ(runOf(*model.updater).options.choice.build, (BuildRequest{BuildRequest::Kind::latest, 0}));
  ASSERT_TRUE(testing::processEventsUntil([&] { return model.phase() == Phase::ready; }));
  EXPECT_EQ(model.versionLine(), testing::english.version("0.3.11", 11));
  EXPECT_FALSE(follow->isVisible());
  // The update to build 11 kept what it replaced: the menu offers the way back.
  auto* back = view.findChild<QAction*>("backToPrevious");
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isVisible());
  EXPECT_EQ(back->text(), "Back to build 10");
  back->trigger();
  EXPECT_EQ(runOf(*model.updater).options.choice.build, (BuildRequest{BuildRequest::Kind::previous, 0}));
  ASSERT_TRUE(testing::processEventsUntil([&] { return model.phase() == Phase::ready; }));
  // The way back ends in a pin again, so that a later plain start does not return at once to build
  // 11.
  EXPECT_EQ(model.versionLine(), testing::english.versionOn("0.3.10", 10, std::nullopt, true));
  EXPECT_EQ(back->text(), "Back to build 11") << "going back kept build 11 in turn";
  for (QAction* action : channels->actions()) {
    if (action->objectName() == "channel:beta") action->trigger();
  }
  // Picking a channel carries no build along, so the pin on build 10 does not follow the player to
  // beta.
  EXPECT_EQ(runOf(*model.updater).options.choice, (ChoiceRequest{"beta", std::nullopt}));
  // The server has no manifest for beta in this test. What counts is the request, so leaving
  // `checking` is enough and the outcome is left open.
  ASSERT_TRUE(testing::processEventsUntil([&] { return model.phase() != Phase::checking; }));
}

}  // namespace
}  // namespace quill
