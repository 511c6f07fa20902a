/*
 * Exercises publishing an application bundle into a store folder, and the operations that later
 * work on that store: pruning, checking, key generation and re-signing. The fixture lays out a
 * small valid bundle on the real file system, a test alters the bundle or the request, and the
 * outcome is read back from disk. A store holds manifest.json, a copy of it per build under
 * builds, and objects named by SHA-256 digest under files; a signed one also has
 * manifest.json.sig. Refusals are tested as closely as successes: the error text has to name the
 * cause, and the store has to stay as it was. Cases that rest on POSIX file types, permission bits
 * or a mounted tmpfs are compiled out on Windows.
 */
#include <gmock/gmock.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

#include "chunking/cdc.h"
#include "crypto/base64.h"
#include "crypto/ed25519.h"
#include "formats/decode.h"
#include "formats/encode.h"
#include "formats/utc_time.h"
#include "platform/file_io.h"
#include "platform/utf8_path.h"
#include "publish/build_layout.h"
#include "publish/object_store.h"
#include "publish/prune.h"
#include "publish/publisher.h"
#include "publish/store_check.h"
#include "publish/store_history.h"
#include "support/published_build.h"
#ifndef _WIN32
#include "support/small_disk.h"
#endif
#include "support/temp_dir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh instance, and so its own temporary folder, bundle and store. The store
// folder is not made here: several tests rely on its absence to show that a refused publish wrote
// nothing.
class Publish : public ::testing::Test {
 protected:
  // Lays out three files: a 10-byte executable, the large big.bin and a one-byte .hidden. The mode
  // is set explicitly because a bundle with no executable file directly in Contents/MacOS is
  // refused, which would fail the tests before they reach their subject.
  Publish() {
    testing::writeFile(app / "Contents/MacOS/Quillmoor", std::string("#!/bin/sh\n"));
    fs::permissions(app / "Contents/MacOS/Quillmoor", fs::perms(0755));
    testing::writeFile(app / "Contents/Resources/big.bin", big);
    testing::writeFile(app / "Contents/Resources/.hidden", std::string("h"));
  }
  // Reads app at the moment of the call, so a test that points app at another folder has to do so
  // first. The request is unsigned and has neither rollback mark nor validity period; tests add
  // those to their own copy.
  PublishRequest request() const {
    PublishRequest r;
    r.appDir = app;
    r.storeDir = dir / "store";
    r.version = "0.3.0";
    r.build = 11;
    return r;
  }

  // Build 11 published signed by a new key, valid for `validFor`.
  struct Signed {
    // The field order matters: callers unpack this with a structured binding as manifest, key,
    // public key, and swapping fields would silently rebind the names.
    Manifest manifest;
    fs::path key;
    std::vector<std::uint8_t> publicKey;
  };
  // The key pair has to exist before the publish that signs with it. generateSigningKey writes the
  // private key to the given path and returns the public one as base64, which is decoded here into
  // the raw bytes that checkStore takes.
  Signed publishSigned(std::chrono::seconds validFor) {
    Signed published{{}, dir / "signing.pem", {}};
    published.publicKey = *decodeBase64(generateSigningKey(published.key));
    PublishRequest r = request();
    r.signKey = published.key;
    r.validFor = validFor;
    published.manifest = publish(r).manifest;
    return published;
  }

  // Has to stay the first member: members are initialised in declaration order and app is built
  // from dir. Being destroyed last, it also outlives the members that refer to paths inside it.
  testing::TempDir dir;
  fs::path app = dir / "Quillmoor.app";
  // Sized past the chunking threshold, so the bundle covers both ways of storing: this file as
  // chunks, the two small ones whole.
  std::string big = testing::randomText(CDC::chunkFilesFrom + 1'000'000, 3);
};

// Publishes once and checks the manifest against the objects on disk, then publishes the unchanged
// build again, which has to be recognised as already stored.
TEST_F(Publish, WritesObjectsThenTheManifest) {
  const PublishSummary summary = publish(request());
  const Manifest manifest = decodeManifest(readFile(dir / "store/manifest.json"));
  EXPECT_EQ(manifest, summary.manifest);
  EXPECT_EQ(manifest.app, "Quillmoor.app");
  EXPECT_EQ(manifest.build, 11);
  ASSERT_EQ(manifest.files.size(), 3u);
  // Files are listed in byte order of their paths, which the indexes below depend on: "M" comes
  // before "R", and in Resources ".hidden" comes before "big.bin" because "." sorts before
  // letters.
  EXPECT_EQ(manifest.files[0].p, "Contents/MacOS/Quillmoor");
  EXPECT_EQ(manifest.files[0].x, true);
  EXPECT_EQ(manifest.files[1].p, "Contents/Resources/.hidden");
  EXPECT_FALSE(manifest.files[1].x);
  EXPECT_FALSE(manifest.files[1].c);
  // The large file is cut exactly as the launcher cuts it.
  EXPECT_EQ(manifest.files[2], testing::entryFor({"Contents/Resources/big.bin", big, true}));
  for (const ManifestFile& file : manifest.files) {
    // A chunked file is stored as its chunks only: no launcher fetches it whole.
    EXPECT_EQ(fs::exists(dir / "store/files" / file.h.hex()), !file.c) << file.p;
    if (!file.c) {
      EXPECT_EQ(fs::file_size(dir / "store/files" / file.h.hex()), static_cast<std::uintmax_t>(file.s));
    }
    // An unchunked file has no chunk list, so the empty fallback makes this loop do nothing for
    // it. The temporary vector lives until the loop ends because the range expression binds to it
    // directly.
    for (const Chunk& chunk : file.c.value_or(std::vector<Chunk>{})) {
      EXPECT_EQ(fs::file_size(dir / "store/files" / chunk.h.hex()), static_cast<std::uintmax_t>(chunk.s));
    }
  }
  EXPECT_EQ(readFile(dir / "store/builds/11.json"), readFile(dir / "store/manifest.json"));
  EXPECT_EQ(summary.files, 3);
  // The total counts the source files' own bytes: big.bin, 10 for the script "#!/bin/sh" with its
  // newline, and 1 for .hidden. Objects written beyond these files do not enter it.
  EXPECT_EQ(summary.bytes, static_cast<std::int64_t>(big.size()) + 10 + 1);
  EXPECT_GT(summary.newObjects, 4);
  EXPECT_TRUE(summary.manifestChanged);

  // The same build again writes nothing at all, the manifest included.
#ifndef _WIN32  // the inode tells the manifest was not replaced; Windows has none to read here
  struct stat before {};
  ASSERT_EQ(::stat((dir / "store/manifest.json").c_str(), &before), 0);
#endif
  // The request carries no time or signature that could differ between runs, so equal input has to
  // give an equal manifest and zero new objects.
  const PublishSummary again = publish(request());
  EXPECT_EQ(again.newObjects, 0);
  EXPECT_EQ(again.newBytes, 0);
  EXPECT_FALSE(again.manifestChanged);
#ifndef _WIN32
  struct stat after {};
  ASSERT_EQ(::stat((dir / "store/manifest.json").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
#endif
}

// Publishes 603 files and rebuilds from the manifest the exact set of objects that should exist.
// Comparing that set with the folder catches both a lost object and a stray one, whichever thread
// handled the file.
TEST_F(Publish, ManyFilesKeepTheBuildsOrderAndSharedBytesAreStoredOnce) {
  // Enough small files for every publishing thread to take many, a third of them the
  // same bytes under other names, sizes from empty up.
  std::map<std::string, std::string> contents;
  for (int i = 0; i < 600; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, "Contents/Resources/d%d/f%03d.bin", i % 7, i);
    // Every third file, 200 in all, holds the same six bytes and has to end up as a single object.
    // The others grow with their index, from 37 bytes at i = 1 to 22,163 at i = 599.
    contents[name] = i % 3 == 0 ? std::string("shared") : testing::randomText(static_cast<std::size_t>(i * 37), i);
    testing::writeFile(app / name, contents[name]);
  }
  const PublishSummary summary = publish(request());

  const Manifest manifest = decodeManifest(readFile(dir / "store/manifest.json"));
  ASSERT_EQ(manifest.files.size(), contents.size() + 3);
  std::vector<std::string> paths;
  std::set<std::string> objects;
  for (const ManifestFile& file : manifest.files) {
    paths.push_back(file.p);
    if (file.c) {
      for (const Chunk& chunk : *file.c) objects.insert(chunk.h.hex());
      // A chunked file has no object under its whole digest, so expecting one here would make the
      // comparison with the folder fail.
      continue;
    }
    objects.insert(file.h.hex());
    EXPECT_EQ(readFile(dir / "store/files" / file.h.hex()), readFile(app / file.p)) << file.p;
    // The fixture's own three files are not in the map and are skipped; looking them up with
    // operator[] would insert empty entries and compare against those.
    if (contents.contains(file.p)) {
      EXPECT_EQ(file, testing::entryFor({file.p, contents[file.p], false})) << file.p;
    }
  }
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  // Beside them, the objects of the store's extension.
  for (const auto& [digest, size] : objectsOf(*readCurrentManifest(dir / "store").extension.extension))
    objects.insert(digest);
  // The store was empty before, so each distinct digest counts as new exactly once. Had the shared
  // text been counted per file, the summary would exceed the size of the set.
  EXPECT_EQ(summary.newObjects, std::ssize(objects));
  std::set<std::string> stored;
  for (const auto& entry : fs::directory_iterator(dir / "store/files")) stored.insert(entry.path().filename().string());
  EXPECT_EQ(stored, objects);
}

// Makes the progress callback throw on its third call while 603 files are waiting. The exception
// has to come out of publish with its own type and text, and the worker threads have to wind down
// without leaving objects or a manifest.
TEST_F(Publish, TheFirstFailureStopsEveryThreadAndIsWhatThePublishThrows) {
  for (int i = 0; i < 600; ++i) {
    testing::writeFile(app / ("Contents/Resources/f" + std::to_string(i)), testing::randomText(1000, i));
  }
  std::atomic<int> calls = 0;
  std::atomic<bool> inCall = false;
  std::atomic<bool> overlapped = false;
  std::atomic<bool> miscounted = false;
  try {
    publish(request(), [&](const PublishCounts& counts) {
      // The exchange returns the previous value, so true means another thread is still inside the
      // callback. The flags are atomic because the callback may run on different threads, and they
      // are only recorded here and asserted after publish has returned.
      if (inCall.exchange(true)) overlapped = true;
      const int call = ++calls;
      if (counts.filesDone != call) miscounted = true;
      // Cleared before the throw: left set, it would make a later call look like an overlap when
      // the real failure was a call made after the first error.
      inCall = false;
      if (call == 3) throw std::runtime_error("the progress line broke");
    });
    ADD_FAILURE() << "published";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "the progress line broke");
  }
  EXPECT_FALSE(overlapped) << "progress is reported one call at a time";
  EXPECT_FALSE(miscounted) << "each call counts one more file";
  EXPECT_FALSE(fs::exists(dir / "store/manifest.json"));
  // Every thread stopped after the file it had: far from all were stored, and what was
  // is not left pending.
  const auto stored = std::distance(fs::directory_iterator(dir / "store/files"), fs::directory_iterator());
  EXPECT_LT(stored, 100);
  // Objects already written by the time of the failure have to be taken away again, so the folder
  // exists but is empty. Iterating it would itself throw if the folder were missing.
  EXPECT_EQ(stored, 0);
}

// Plants the remains of a broken publish in the store and expects the next one to replace or
// remove them, while a file that does not look like the publisher's is left alone.
TEST_F(Publish, WhatAnInterruptedPublishLeftIsClearedAndNeverTrusted) {
  const auto digestOf = [](std::string_view text) {
    return CDC::sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  };
  const std::string executable = digestOf("#!/bin/sh\n");
  const fs::path files = dir / "store/files";
  // Cut short: one object pending, one half written, one under its name but short.
  testing::writeFile(files / (executable + ".pending"), std::string("#!/bin/"));
  testing::writeFile(files / (executable + ".Ab3xYz.tmp"), std::string("#!"));
  // An empty file under the digest of "h", whose real content is one byte. Its name alone would
  // suggest the object is already stored; the publish has to notice that it is not and write it
  // again.
  testing::writeFile(files / digestOf("h"), std::string(""));
  testing::writeFile(files / "notes.txt", std::string("the publisher's own file"));

  const PublishSummary summary = publish(request());
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(files)) names.insert(entry.path().filename().string());
  // Nothing but the objects, by digest, and what is not the publisher's to remove.
  std::set<std::string> expected{"notes.txt"};
  for (const auto& [digest, size] : everyObjectOf(readCurrentManifest(dir / "store"))) expected.insert(digest);
  EXPECT_EQ(names, expected);
  EXPECT_EQ(readFile(files / executable), "#!/bin/sh\n");
  EXPECT_EQ(readFile(files / digestOf("h")), "h");
}

// Sets the optional request fields and follows them into the manifest. The archive is stored like
// any other object, by digest under files, and its recorded size is the 12 bytes of "PK zip
// bytes".
TEST_F(Publish, LauncherArchiveAndOptionalNumbers) {
  testing::writeFile(dir / "launcher.zip", std::string("PK zip bytes"));
  PublishRequest r = request();
  r.launcherArchive = dir / "launcher.zip";
  r.launcherVersion = 2;
  r.protocol = 3;
  r.minLauncher = 1;
  const Manifest manifest = publish(r).manifest;
  ASSERT_TRUE(manifest.launcher);
  EXPECT_EQ(manifest.launcher->v, 2);
  EXPECT_EQ(manifest.launcher->s, 12);
  EXPECT_EQ(readFile(dir / "store/files" / manifest.launcher->h.hex()), "PK zip bytes");
  EXPECT_EQ(manifest.protocolVersion, 3);
  EXPECT_EQ(manifest.min_launcher, 1);
}

// Runs a table of spoiled bundles. Each must be refused with a PublishError containing every
// listed fragment, and before the store folder is even created.
TEST_F(Publish, RefusesBuildsPlayersCouldNotUseAndPublishesNothing) {
  struct Case {
    const char* name;
    // Runs on a valid bundle that was just laid out and breaks it in one respect. It works through
    // the fixture's app member, so a case that renames the bundle also has to reassign app, or the
    // request would point at a folder that is gone.
    std::function<void()> spoil;
    std::vector<std::string> inMessage;
  };
  const std::vector<Case> cases = {
#ifndef _WIN32  // FIFOs are POSIX's
      {"links and a FIFO, all listed",
       [&] {
         fs::create_symlink("/etc/passwd", app / "Contents/Resources/passwd");
         fs::create_symlink("Resources", app / "Contents/Other");
         ASSERT_EQ(::mkfifo((app / "pipe").c_str(), 0644), 0);
       },
       {"only regular files can be published; these are not:", "Contents/Other (symbolic link)",
        "Contents/Resources/passwd (symbolic link)", "pipe (FIFO)"}},
#endif
#ifndef _WIN32  // Windows has no executable bit: every file directly in Contents/MacOS counts
      {"no executable to start",
       [&] { fs::permissions(app / "Contents/MacOS/Quillmoor", fs::perms(0644)); },
       {"no executable file in", "Contents/MacOS: players could not start this build",
        "(a build is laid out as NAME.app/Contents/MacOS/<executable>)"}},
#endif
      {"a folder that is not an application bundle",
       [&] {
         const fs::path plain = app.parent_path() / "Quillmoor";
         fs::rename(app, plain);
         app = plain;
       },
       {"Quillmoor is not an application bundle: a build is a folder laid out as "
        "NAME.app/Contents/MacOS/<executable>"}},
      {"a folder named .app alone",
       [&] {
         // Here the folder name is the suffix with nothing in front of it, so the NAME part of the
         // expected layout is empty and the folder does not count as a bundle.
         const fs::path bare = app.parent_path() / ".app";
         fs::rename(app, bare);
         app = bare;
       },
       {"is not an application bundle"}},
      {"an executable only deeper down",
       [&] {
         // The helper has its executable bit set, but it lies one folder too deep. Only a file
         // directly in Contents/MacOS makes a build startable.
         fs::remove(app / "Contents/MacOS/Quillmoor");
         testing::writeFile(app / "Contents/MacOS/tools/helper", std::string("#!/bin/sh\n"));
         fs::permissions(app / "Contents/MacOS/tools/helper", fs::perms(0755));
       },
       {"players could not start this build"}},
      {"no Contents/MacOS at all",
       [&] { fs::remove_all(app / "Contents/MacOS"); },
       {"players could not start this build"}},
      // Published from Linux, such a build would still reach players on Windows.
      {"names a Windows disk cannot hold as they stand, all listed, a clash with both its paths",
       [&] {
         // Two kinds of clash are set up. A.TXT meets the a.txt that the loop below creates,
         // differing in case in the file name; resources/b has a name of its own and clashes only
         // through its folder, so the message quotes the two folder spellings.
         testing::writeFile(app / "Contents/Resources/A.TXT", std::string("A"));
         testing::writeFile(app / "Contents/resources/b", std::string("b"));
         testing::writeFile(app / "nul.txt", std::string("n"));
         testing::writeFile(app / "what?", std::string("w"));
         testing::writeFile(app / "notes.txt.", std::string("t"));
         testing::writeFile(app / "file:stream", std::string("s"));
       },
       {"Windows cannot hold these names as they stand, so players there could not install this build:",
        "\n  file:stream: holds \":\", which names an alternate data stream on Windows",
        "\n  notes.txt.: has a name ending in a dot or a space, which Windows drops",
        "\n  nul.txt: names the Windows device \"nul\"",
        "\n  what?: holds \"?\", which Windows does not allow in a name",
        "\n  Contents/Resources/A.TXT and Contents/Resources/a.txt: one name on Windows",
        "\n  Contents/Resources/A.TXT and Contents/resources/b: Windows takes \"Contents/Resources\" and "
        "\"Contents/resources\" for one name"}},
      // A Latin-1 name: the manifest would not be JSON, and no launcher could read it.
      {"a name that is not UTF-8",
       [&] { testing::writeFile(app / "Contents/Resources/caf\xe9.txt", std::string("c")); },
       {"file names must be UTF-8, and this one is not: ", "Contents/Resources/caf"}},
      {"an application folder Windows cannot hold",
       [&] {
         const fs::path renamed = app.parent_path() / "Con.app";
         fs::rename(app, renamed);
         app = renamed;
       },
       {"Windows cannot hold the application folder's name, so players there could not install this build: "
        "Con.app names the Windows device \"Con\""}},
  };
  // Gives each case a bundle and store of its own, so damage from one cannot reach the next. The
  // request is built after spoil has run because spoil may have moved app, and the store is placed
  // in the same temporary folder to show that it was not created.
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    testing::TempDir other;
    app = other / "Quillmoor.app";
    testing::writeFile(app / "Contents/MacOS/Quillmoor", std::string("#!/bin/sh\n"));
    fs::permissions(app / "Contents/MacOS/Quillmoor", fs::perms(0755));
    testing::writeFile(app / "Contents/Resources/a.txt", std::string("a"));
    testCase.spoil();
    try {
      PublishRequest r = request();
      r.storeDir = other / "store";
      publish(r);
      ADD_FAILURE() << "published";
    } catch (const PublishError& error) {
      for (const std::string& part : testCase.inMessage) EXPECT_THAT(error.what(), ::testing::HasSubstr(part));
    }
    EXPECT_FALSE(fs::exists(other / "store"));
  }
}

// A game, its folders and its store named outside ASCII (Cyrillic, accents): the
// manifest names them in UTF-8, "/"-joined whatever the system's separator.
TEST_F(Publish, NamesOutsideAsciiArePublishedAsUtf8) {
  // Paths go through pathFromUtf8 rather than straight from the literal, since on Windows
  // std::filesystem reads narrow strings in the system's code page instead of UTF-8. The manifest
  // is then compared with the raw UTF-8 bytes.
  const fs::path folder = dir.path() / pathFromUtf8("\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B");        // Игры
  const fs::path game = folder / pathFromUtf8("\xD0\x9A\xD0\xB2\xD0\xB8\xD0\xBB\xD0\xBB.app");  // Квилл.app
  const std::string data = "Contents/Resources/\xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0/caf\xC3\xA9.txt";
  testing::writeFile(game / "Contents" / "MacOS" / "Quillmoor", std::string("#!/bin/sh\n"));
  fs::permissions(game / "Contents" / "MacOS" / "Quillmoor", fs::perms(0755));
  testing::writeFile(game / pathFromUtf8(data), std::string("au lait"));
  PublishRequest r = request();
  r.appDir = game;
  r.storeDir = folder / pathFromUtf8("\xD0\xA1\xD0\xBA\xD0\xBB\xD0\xB0\xD0\xB4");  // Склад
  const PublishSummary summary = publish(r);
  EXPECT_EQ(summary.manifest.app, "\xD0\x9A\xD0\xB2\xD0\xB8\xD0\xBB\xD0\xBB.app");
  ASSERT_EQ(summary.manifest.files.size(), 2u);
  EXPECT_EQ(summary.manifest.files[0].p, "Contents/MacOS/Quillmoor");
  EXPECT_EQ(summary.manifest.files[1].p, data);
  EXPECT_EQ(readFile(r.storeDir / "files" / summary.manifest.files[1].h.hex()), "au lait");
  EXPECT_EQ(decodeManifest(readFile(r.storeDir / "manifest.json")), summary.manifest);
}

// Where files carry no executable bit (Windows), what lies directly in Contents/MacOS
// is what players start; with bits, the bits decide, wherever the file is.
TEST_F(Publish, ExecutablesByBitOrByPlace) {
  // Starts with the bits opposite to the places: the file directly in Contents/MacOS has none,
  // while the helper below it and run.sh have theirs. The two rules therefore give different
  // answers for the same tree.
  fs::permissions(app / "Contents/MacOS/Quillmoor", fs::perms(0644));
  testing::writeFile(app / "Contents/MacOS/tools/helper", std::string("#!/bin/sh\n"));
  testing::writeFile(app / "Contents/Resources/run.sh", std::string("#!/bin/sh\n"));
  fs::permissions(app / "Contents/MacOS/tools/helper", fs::perms(0755));
  fs::permissions(app / "Contents/Resources/run.sh", fs::perms(0755));
  const auto executables = [&](bool withBits) {
    std::vector<std::string> found;
    for (const SourceFile& file : listBuild(app, withBits)) {
      if (file.executable) found.push_back(file.p);
    }
    return found;
  };
  // With bits ignored, only the file's place counts, so the helper in tools and run.sh are left
  // out although their mode is 0755.
  EXPECT_THAT(executables(false), ::testing::ElementsAre("Contents/MacOS/Quillmoor"));
  if (!executableBits) return;  // the bits below are POSIX's
  fs::permissions(app / "Contents/MacOS/Quillmoor", fs::perms(0755));
  EXPECT_THAT(executables(true), ::testing::ElementsAre("Contents/MacOS/Quillmoor", "Contents/MacOS/tools/helper",
                                                        "Contents/Resources/run.sh"));
  // The helper and run.sh still have their bits, yet the listing has to fail: the bits mark files
  // as executable, but a build also needs one of those directly in Contents/MacOS.
  fs::permissions(app / "Contents/MacOS/Quillmoor", fs::perms(0644));
  EXPECT_THROW(listBuild(app, true), PublishError) << "nothing to start directly in Contents/MacOS";
}

// The guard compares the application folder's name with that in the current manifest, not the
// contents. The refused attempt has to leave the manifest, the number of objects and the build
// history untouched.
TEST_F(Publish, AnotherApplicationFolderIsRefusedUnlessReplacingItIsAsked) {
  publish(request());
  const std::string manifest = readFile(dir / "store/manifest.json");
  const auto objects = std::distance(fs::directory_iterator(dir / "store/files"), fs::directory_iterator());
  const fs::path otherApp = dir / "Big.app";
  fs::copy(app, otherApp, fs::copy_options::recursive);
  // Gives the other bundle content the store does not have yet, so an object written before the
  // refusal would change the count checked below.
  testing::writeFile(otherApp / "Contents/Resources/other.txt", std::string("another game"));
  PublishRequest other = request();
  other.appDir = otherApp;
  other.build = 12;
  try {
    publish(other);
    ADD_FAILURE() << "published another game over Quillmoor.app";
  } catch (const PublishError& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr("the store's current build is Quillmoor.app, not Big.app: "
                                                   "publishing it would replace one game with another for every "
                                                   "player (--replace-app does it on purpose)"));
  }
  EXPECT_EQ(readFile(dir / "store/manifest.json"), manifest);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "store/files"), fs::directory_iterator()), objects);
  EXPECT_FALSE(fs::exists(dir / "store/builds/12.json"));

  // The same folder's next build goes as ever, and so does the other game when asked for.
  PublishRequest next = request();
  next.build = 12;
  EXPECT_EQ(publish(next).manifest.app, "Quillmoor.app");
  // A number of its own, since build 12 has now been taken by Quillmoor.app. Only the replaceApp
  // flag separates this request from the kind refused above.
  other.build = 13;
  other.replaceApp = true;
  EXPECT_EQ(publish(other).manifest.app, "Big.app");
  EXPECT_EQ(decodeManifest(readFile(dir / "store/manifest.json")).app, "Big.app");

  // A manifest that does not decode names no game: the publish mends it.
  testing::writeFile(dir / "store/manifest.json", std::string("{\"app\": \"Big"));
  // Goes through without replaceApp although Big.app was published last: with the manifest cut
  // off, there is no current name left to compare against.
  EXPECT_EQ(publish(request()).manifest.app, "Quillmoor.app");
}

#ifndef _WIN32  // a small file system of its own, mounted: Linux's tmpfs
// Uses a 2 MB file system to show that room is checked up front. big.bin is removed first so that
// the opening build is small enough, then a 3,000,000-byte file makes the next one too large
// whatever else the disk holds.
TEST_F(Publish, AStoreWithoutRoomIsToldBeforeItsDiskFillsAndKeepsNoPendingObject) {
  testing::SmallDisk disk("2m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root)";
  const fs::path store = disk.path() / "store";
  // A build that fits, then one whose new bytes do not.
  fs::remove(app / "Contents/Resources/big.bin");
  PublishRequest r = request();
  r.storeDir = store;
  publish(r);
  const std::string manifest = readFile(store / "manifest.json");
  std::set<std::string> before;
  for (const auto& entry : fs::directory_iterator(store / "files")) before.insert(entry.path().filename().string());
  testing::writeFile(app / "Contents/Resources/large.bin", testing::randomText(3'000'000, 8));
  r.build = 12;
  try {
    publish(r);
    ADD_FAILURE() << "published into a full disk";
  } catch (const PublishError& error) {
    EXPECT_THAT(error.what(), ::testing::MatchesRegex("not enough free space in " + store.string() +
                                                      ": the publish needs 3\\.[0-9] MB, [0-9.]+ MB are free"));
  }
  std::set<std::string> after;
  for (const auto& entry : fs::directory_iterator(store / "files")) after.insert(entry.path().filename().string());
  EXPECT_EQ(after, before) << "no pending or temporary object stays";
  EXPECT_EQ(readFile(store / "manifest.json"), manifest);
  EXPECT_FALSE(fs::exists(store / "builds/12.json"));

  // On a disk full to the last block, the build the store has needs no room at all.
  fs::remove(app / "Contents/Resources/large.bin");
  std::FILE* hog = std::fopen((disk.path() / "hog").c_str(), "wb");
  ASSERT_NE(hog, nullptr);
  const std::string block(4096, 'h');
  // Fills the disk block by block until a write fails. Flushing each time matters: without it the
  // data could sit in the stdio buffer and the full disk would show up only later, at fclose.
  while (std::fwrite(block.data(), 1, block.size(), hog) == block.size() && std::fflush(hog) == 0) {
  }
  std::fclose(hog);
  // Back to the number and contents of the build already in the store. Nothing new has to be
  // written, so a check that demanded some spare room regardless would wrongly refuse this.
  r.build = 11;
  EXPECT_FALSE(publish(r).manifestChanged);
}

// Drives ObjectStore directly to fill the disk between opening the store and committing, a moment
// that a whole publish offers no way to hit reliably.
TEST_F(Publish, ADiskThatFillsWhileObjectsAreWrittenIsToldTheSameWay) {
  testing::SmallDisk disk("2m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root)";
  const std::string object = testing::randomText(600'000, 4);
  const auto bytes = [](const std::string& text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  {
    ObjectStore store(disk.path() / "store/files");
    store.put(Digest(CDC::sha256(bytes(object))), bytes(object));
    // Room counted when the store opened, taken by another writer since.
    testing::writeFile(disk.path() / "hog", std::string(1'300'000, 'h'));
    // The 600,000 bytes already put and the hog's 1,300,000 leave under 200,000 of 2,097,152, so
    // this second object cannot fit. Its put sits outside the try block: the shortage may surface
    // only at commit, which reports the need of both objects together, 1.2 MB.
    const std::string late = testing::randomText(600'000, 5);
    store.put(Digest(CDC::sha256(bytes(late))), bytes(late));
    try {
      store.commit();
      ADD_FAILURE() << "committed";
    } catch (const PublishError& error) {
      EXPECT_THAT(error.what(), ::testing::StartsWith("not enough free space in " + (disk.path() / "store").string() +
                                                      ": the publish needs 1.2 MB"));
    }
  }
  EXPECT_TRUE(fs::is_empty(disk.path() / "store/files")) << "what was written waits for no commit";

  // A failure of any kind leaves nothing pending either.
  {
    // Closes the store without a commit. The inner scope ends its life before the folder is
    // inspected, since whatever was put but not committed has to be gone once the store is
    // destroyed.
    ObjectStore store(dir / "other/files");
    store.put(Digest(CDC::sha256(bytes(object))), bytes(object));
  }
  EXPECT_TRUE(fs::is_empty(dir / "other/files"));
}
#endif

// Prunes with one newest build to keep. Build 4 stays as the newest and build 2 because it is the
// current one, so 1 and 3 are dropped; the dry run has to announce exactly what the real run then
// removes.
TEST_F(Publish, PruneKeepsTheNewestBuildsAndTheCurrentOne) {
  // Builds 1 to 4, each with its own big file; build 2 is published again last, as a
  // rollback, so it is what players get.
  const auto publishBuild = [&](std::int64_t build) {
    // Puts the build number into both files, so each build owns objects that no other build names
    // and pruning has something to free.
    testing::writeFile(app / "Contents/Resources/big.bin",
                       testing::randomText(CDC::chunkFilesFrom + 1000, 100 + build));
    testing::writeFile(app / "Contents/Resources/level.txt", "level " + std::to_string(build));
    PublishRequest r = request();
    r.build = build;
    return publish(r).manifest;
  };
  std::map<std::int64_t, Manifest> builds;
  for (const std::int64_t build : {1, 2, 3, 4}) builds[build] = publishBuild(build);
  publishBuild(2);
  const fs::path files = dir / "store/files";
  // False as soon as one object is missing. That is the right test for a dropped build, because
  // the executable and .hidden are shared with the kept builds and have to survive.
  const auto present = [&](const Manifest& manifest) {
    for (const auto& [digest, size] : objectsOf(manifest)) {
      if (!fs::exists(files / digest)) return false;
    }
    return true;
  };
  const auto count = [&] { return std::distance(fs::directory_iterator(files), fs::directory_iterator()); };

  const auto before = count();
  const PruneSummary dry = prune({dir / "store", 1, true});
  EXPECT_EQ(count(), before);
  EXPECT_EQ(dry.keptBuilds, (std::vector<std::int64_t>{2, 4}));
  EXPECT_EQ(dry.droppedBuilds, (std::vector<std::int64_t>{1, 3}));
  EXPECT_GT(dry.objects, 0);

  const PruneSummary done = prune({dir / "store", 1, false});
  EXPECT_EQ(done.objects, dry.objects);
  EXPECT_EQ(done.bytes, dry.bytes);
  // Ties the summary to the disk: the number of objects reported has to equal the drop in
  // directory entries, so shared objects must not be counted as freed.
  EXPECT_EQ(count(), before - done.objects);
  EXPECT_TRUE(present(builds[2]));
  EXPECT_TRUE(present(builds[4]));
  EXPECT_FALSE(present(builds[1]));
  EXPECT_FALSE(present(builds[3]));
  EXPECT_FALSE(fs::exists(dir / "store/builds/1.json"));
  EXPECT_TRUE(fs::exists(dir / "store/builds/4.json"));
  // Nothing more to free.
  EXPECT_EQ(prune({dir / "store", 1, false}).objects, 0);
}

// An unreadable history entry may name objects that are still wanted, and deleting without knowing
// them could lose data. The prune therefore has to stop before removing anything and name the
// entry that stopped it.
TEST_F(Publish, PruneRefusesAStoreItCannotRead) {
  EXPECT_THROW(prune({dir / "nothing", 1, false}), PublishError);
  publish(request());
  testing::writeFile(dir / "store/builds/7.json", std::string("{not json"));
  const auto before = std::distance(fs::directory_iterator(dir / "store/files"), fs::directory_iterator());
  try {
    prune({dir / "store", 1, false});
    ADD_FAILURE() << "pruned";
  } catch (const PublishError& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr("7.json"));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "store/files"), fs::directory_iterator()), before);
}

TEST_F(Publish, KeygenMakesTheFoldersItLacksForItsOwnerAlone) {
  // Fixes the mode of the existing parent folder, so the later check that it was left alone does
  // not depend on how the temporary folder was created.
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path key = dir / "keys/signing/quill.pem";
  generateSigningKey(key);
  EXPECT_EQ(fs::status(dir / "keys").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir / "keys/signing").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir.path()).permissions(), fs::perms(0755)) << "a folder that was there stays as it was";
  EXPECT_EQ(fs::status(key).permissions(), fs::perms(0600));
  EXPECT_TRUE(fs::is_regular_file(key.string() + ".pub"));

  testing::writeFile(dir / "file", std::string("not a folder"));
  try {
    // A regular file stands where the key's parent folder would go, so the folder cannot be made.
    // The error has to name that path rather than the key's.
    generateSigningKey(dir / "file/quill.pem");
    ADD_FAILURE() << "wrote a key below a file";
  } catch (const PublishError& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr("cannot make the folder " + (dir / "file").string()));
  }
}

TEST_F(Publish, KeygenWritesAKeyPairAndNeverReplacesOne) {
  const fs::path key = dir / "keys/signing.pem";
  fs::create_directories(key.parent_path());
  const std::string publicText = generateSigningKey(key);
  EXPECT_EQ(readFile(key.string() + ".pub"), publicText + "\n");
  const auto publicKey = decodeBase64(publicText);
  ASSERT_TRUE(publicKey);
  EXPECT_EQ(publicKey->size(), Ed25519::publicKeySize);
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The private key signs what the public key accepts.
  const std::string message = "{}";
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
  EXPECT_TRUE(Ed25519::verify(*publicKey, Ed25519::sign(readFile(key), bytes), bytes));

  const std::string before = readFile(key);
  EXPECT_THROW(generateSigningKey(key), PublishError);
  EXPECT_EQ(readFile(key), before);
  // Either half of a pair is enough to block a new one. With only the .pub left, the call still
  // has to refuse, and it must not leave a new private key that would not match that public key.
  fs::remove(key);
  EXPECT_THROW(generateSigningKey(key), PublishError);  // its .pub is still there
  EXPECT_FALSE(fs::exists(key));
}

// Takes the signature file apart, base64 with a closing newline, and verifies it over the bytes of
// manifest.json as they lie on disk. Re-encoding the decoded manifest instead would not prove that
// the published bytes are the signed ones.
TEST_F(Publish, ASignedPublishWritesTheSignatureOfTheManifestsExactBytes) {
  const fs::path key = dir / "signing.pem";
  const auto publicKey = decodeBase64(generateSigningKey(key));
  PublishRequest r = request();
  r.signKey = key;
  r.allowRollback = true;
  r.validFor = std::chrono::hours(12);
  // A fixed clock makes the expiry predictable: 1,803,902,400 plus 12 hours of 3,600 seconds gives
  // 1,803,945,600.
  r.now = std::chrono::system_clock::time_point(std::chrono::seconds(1'803'902'400));
  const Manifest manifest = publish(r).manifest;
  EXPECT_EQ(manifest.rollback, true);
  EXPECT_EQ(manifest.expires, 1'803'902'400 + 12 * 3600);
  const std::string text = readFile(dir / "store/manifest.json");
  EXPECT_EQ(decodeManifest(text).rollback, true);
  std::string signatureText = readFile(dir / "store/manifest.json.sig");
  ASSERT_TRUE(signatureText.ends_with("\n"));
  signatureText.pop_back();
  const auto signature = decodeBase64(signatureText);
  ASSERT_TRUE(signature);
  EXPECT_TRUE(Ed25519::verify(*publicKey, *signature,
                              {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));

  // Published again unsigned: no signature of another manifest is left behind.
  publish(request());
  EXPECT_FALSE(fs::exists(dir / "store/manifest.json.sig"));
  EXPECT_FALSE(decodeManifest(readFile(dir / "store/manifest.json")).rollback.has_value());

  // A key that cannot sign stops the publish before anything is written.
  testing::TempDir other;
  r.storeDir = other / "store";
  r.signKey = dir / "missing.pem";
  EXPECT_THROW(publish(r), PublishError);
  EXPECT_FALSE(fs::exists(other / "store"));
}

// First shows that an intact signed store yields no problems, then damages a fresh copy in one way
// per case and expects exactly one problem line. The exact count also guards against one fault
// being reported several times.
TEST_F(Publish, VerifyFindsWhatWouldFailPlayers) {
  const auto [manifest, key, publicKey] = publishSigned(std::chrono::days(30));
  const fs::path store = dir / "store";
  const auto now = std::chrono::system_clock::now();
  const StoreCheck whole = checkStore(store, publicKey, now);
  EXPECT_TRUE(whole.problems.empty()) << ::testing::PrintToString(whole.problems);
  EXPECT_EQ(whole.manifests, 2);  // manifest.json and builds/11.json
  EXPECT_EQ(whole.objects, std::ssize(everyObjectOf(readCurrentManifest(store))));

  // Relies on the manifest's path order: index 1 is .hidden, stored whole, and index 2 is big.bin,
  // stored as chunks. Both objects are also named by builds/11.json, yet a missing one is to be
  // reported once, under manifest.json.
  const std::string smallObject = "files/" + manifest.files[1].h.hex();       // .hidden, whole
  const std::string chunk = "files/" + manifest.files[2].c->front().h.hex();  // of big.bin
  struct Case {
    const char* name;
    std::function<void(const fs::path& copy)> spoil;
    std::string problem;  // the one line expected
    // The time handed to the check. It lets the expiry case move 31 days ahead of a 30-day
    // validity without touching the store or waiting.
    std::chrono::system_clock::time_point at;
  };
  const std::vector<Case> cases = {
      {"a missing object", [&](const fs::path& copy) { fs::remove(copy / smallObject); },
       smallObject + ": missing (named by manifest.json)", now},
      {"a manifest naming an absent chunk", [&](const fs::path& copy) { fs::remove(copy / chunk); },
       chunk + ": missing (named by manifest.json)", now},
      {"a damaged object",
       [&](const fs::path& copy) {
         std::string bytes = readFile(copy / chunk);
         // Flips one bit in the middle and keeps the length, so the size still agrees with the
         // manifest and only hashing the content can reveal the damage.
         bytes[bytes.size() / 2] ^= 1;
         fs::remove(copy / chunk);
         testing::writeFile(copy / chunk, bytes);
       },
       chunk + ": is damaged (its content's digest is ", now},
      {"an object cut short", [&](const fs::path& copy) { fs::resize_file(copy / smallObject, 0); },
       smallObject + ": holds 0 bytes where manifest.json gives 1", now},
      {"a signature by another key",
       [&](const fs::path& copy) {
         const std::string text = readFile(copy / "manifest.json");
         fs::remove(copy / "manifest.json.sig");
         testing::writeFile(copy / "manifest.json.sig",
                            encodeBase64(Ed25519::sign(Ed25519::generate().privateKeyPem, testing::bytesOf(text))));
       },
       "manifest.json.sig: is not the given key's signature of manifest.json", now},
      {"no signature", [&](const fs::path& copy) { fs::remove(copy / "manifest.json.sig"); },
       "manifest.json.sig: cannot be read: No such file or directory", now},
      {"a history entry that does not decode",
       [&](const fs::path& copy) { testing::writeFile(copy / "builds/9.json", std::string("{")); },
       "builds/9.json: the manifest is not valid JSON", now},
      {"a rollback mark without an expiry, signed",
       [&](const fs::path& copy) {
         // Signed again with the store's real key after the change, so the signature holds and the
         // missing expiry is the only thing left to report.
         Manifest marked = manifest;
         marked.rollback = true;
         marked.expires.reset();
         const std::string text = encodeManifest(marked);
         fs::remove(copy / "manifest.json");
         fs::remove(copy / "manifest.json.sig");
         testing::writeFile(copy / "manifest.json", text);
         testing::writeFile(copy / "manifest.json.sig",
                            encodeBase64(Ed25519::sign(readFile(key), testing::bytesOf(text))) + "\n");
       },
       "manifest.json: is marked as a rollback but carries no expiry time", now},
      {"an expired manifest", [](const fs::path&) {}, "manifest.json: expired at " + utcTimeText(*manifest.expires),
       now + std::chrono::days(31)},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    testing::TempDir copy;
    fs::copy(store, copy.path(), fs::copy_options::recursive);
    testCase.spoil(copy.path());
    const StoreCheck check = checkStore(copy.path(), publicKey, testCase.at);
    ASSERT_EQ(check.problems.size(), 1u) << ::testing::PrintToString(check.problems);
    // Compares only the beginning because some lines go on with details the table does not spell
    // out, such as the digest computed for the damaged chunk.
    EXPECT_THAT(check.problems.front(), ::testing::StartsWith(testCase.problem));
  }
  // A store that is not there at all is an error of the call, thrown as PublishError, and not a
  // problem listed in the result.
  EXPECT_THROW(checkStore(dir / "nothing here", std::nullopt, now), PublishError);
}

// Re-signs a manifest an hour after it expired. Comparing whole manifests, with only the expiry
// adjusted in the expected one, shows that no other field moved.
TEST_F(Publish, ResignRenewsOnlyTheExpiryAndTheSignature) {
  const auto [before, key, publicKey] = publishSigned(std::chrono::days(1));
  const auto later = std::chrono::system_clock::time_point(std::chrono::seconds(*before.expires + 3600));
  const Manifest renewed = resign({dir / "store", key, std::chrono::days(30), later}).front();

  Manifest expected = before;
  // The new period runs from the time of re-signing and not from the old expiry: 3,600 seconds
  // until later, plus 30 days of 86,400, puts the new expiry 2,595,600 seconds after the old one.
  expected.expires = *before.expires + 3600 + 30 * 86'400;
  EXPECT_EQ(renewed, expected);
  EXPECT_EQ(decodeManifest(readFile(dir / "store/manifest.json")), expected);
  // The history copy of the current build has to be renewed together with manifest.json; otherwise
  // the two would disagree on the expiry of the same build.
  EXPECT_EQ(readFile(dir / "store/builds/11.json"), readFile(dir / "store/manifest.json"));
  EXPECT_TRUE(checkStore(dir / "store", publicKey, later).problems.empty());

  // Nothing is written without a key that signs, or without a manifest.
  const std::string text = readFile(dir / "store/manifest.json");
  EXPECT_THROW(resign({dir / "store", dir / "missing.pem", std::chrono::days(30), later}), PublishError);
  EXPECT_EQ(readFile(dir / "store/manifest.json"), text);
  testing::TempDir empty;
  // The key is good this time and only the manifest is missing, so the refusal comes from the
  // empty store, which has to stay empty with no lone signature written.
  EXPECT_THROW(resign({empty.path(), key, std::chrono::days(30), later}), PublishError);
  EXPECT_TRUE(fs::is_empty(empty.path()));
}

}  // namespace
}  // namespace quill
