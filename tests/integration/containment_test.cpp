// Files that other programs leave in the install root never lead an update outside it.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <functional>
#include <map>

#include "platform/file_io.h"
#include "support/engine_fixture.h"
#include "support/published_build.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using testing::SourceFile;

// What a folder holds, links and special files included, to compare before and after.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // Keys are paths relative to the folder, and values describe what lies there, so two snapshots
  // compare with plain map equality. The iterator does not descend through links to folders, so
  // such a link counts as one entry.
  std::map<std::string, std::string> seen;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), folder).string();
    // Asks about the entry itself. A status that followed links would report the target's kind,
    // and the link branch below would not be reached.
    const auto status = it->symlink_status();
    if (fs::is_symlink(status)) {
      seen[relative] = "link -> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_regular_file(status)) {
      const std::string content = readFile(it->path());
      // Content above 64 bytes is held as its digest, so data.bin with its 2,000,000 bytes becomes
      // one short line. expectExactly builds its expected values by the same rule, and the two
      // must change together.
      seen[relative] = content.size() <= 64 ? content : "sha256 " + CDC::sha256(testing::bytesOf(content));
    } else if (fs::is_directory(status)) {
      seen[relative] = "folder";
    } else {
      // FIFOs and devices are only named, not opened: reading a FIFO would block until something
      // wrote to it.
      seen[relative] = "special";
    }
  }
  return seen;
}

class Containment : public testing::EngineTest {
 protected:
  // A folder of the player's outside the root, with names an update would write.
  void makeVictim() {
    // Rebuilt for each case, because some cases add files such as same-size or state.json here.
    // Each file's content carries its own name, so a file overwritten or swapped with another
    // shows up in the snapshot.
    fs::remove_all(victim);
    fs::create_directories(victim / "sub");
    for (const char* name : {"a.txt", "b.txt", "c.txt", "data.bin", "keep.txt", "sub/b.txt"}) {
      testing::writeFile(victim / name, "the player's own " + std::string(name));
    }
  }
  ~Containment() override { fs::remove_all(victim); }

  std::vector<SourceFile> build(int number) {
    std::string data = bigData;
    // The replacement is as long as what it replaces, so data.bin keeps its size of 2,000,000
    // bytes and differs between builds 11 and 12 only from offset 1,000,000 to 1,005,000.
    if (number == 12) data.replace(1'000'000, 5000, std::string(5000, 'q'));
    // The order matters: the cases below reach a.txt as next.files[1] and data.bin as
    // next.files[2].
    std::vector<SourceFile> files = {
        {"Contents/MacOS/Quillmoor", "#!/bin/sh\necho " + std::to_string(number) + "\n", false, true},
        {"Contents/Resources/a.txt", "alpha " + std::to_string(number)},
        {"Contents/Resources/data.bin", data, true},
        {"Contents/Resources/sub/b.txt", "bravo " + std::to_string(number)},
    };
    // Only the newer build has this file, so the update must create it and not just replace
    // something. The victim folder holds a c.txt too, which a write through a linked Resources
    // folder would hit.
    if (number == 12) files.push_back({"Contents/Resources/c.txt", "charlie"});
    return files;
  }

  // The game folder holds exactly these files with these bytes, and nothing else.
  void expectExactly(const std::vector<SourceFile>& files) {
    std::map<std::string, std::string> expected;
    for (const SourceFile& file : files) {
      expected[file.p] = file.content.size() <= 64 ? file.content
                                                   : "sha256 " + CDC::sha256(testing::bytesOf(file.content));
    }
    std::map<std::string, std::string> actual;
    for (const auto& [path, content] : snapshot(app)) {
      // Folders are left out, so an empty one left behind does not fail the comparison. A leftover
      // link, FIFO or device stays in and does, since its description matches no expected content.
      if (content != "folder") actual[path] = content;
    }
    EXPECT_EQ(actual, expected);
  }

  // Appended to the root's name as text, not joined as a path, so the folder lies beside the root
  // and clearing the root leaves it alone.
  fs::path victim = fs::path(root.path().string() + "-victim");
  fs::path app = root / "game/Quillmoor.app";
  std::string bigData = testing::randomText(2'000'000, 17);
};

TEST_F(Containment, OddFilesInTheRootNeverLeadOutside) {
  struct Case {
    const char* name;
    // Gets the manifest of the build about to be fetched, since several cases must plant something
    // under the digest name that the next run will use.
    std::function<void(const Manifest& next)> tamper;
  };
  // Removing a place that is itself a link deletes the link and not its target. The parent is
  // created because folders such as staging/files need not exist at that point.
  const auto replaceWithLink = [](const fs::path& place, const fs::path& target) {
    fs::remove_all(place);
    fs::create_directories(place.parent_path());
    fs::create_symlink(target, place);
  };
  const std::vector<Case> cases = {
      {"a game folder is a link", [&](const Manifest&) { replaceWithLink(app / "Contents/Resources", victim); }},
      {"a folder below it is a link",
       [&](const Manifest&) { replaceWithLink(app / "Contents/Resources/sub", victim / "sub"); }},
      {"the application folder is a link", [&](const Manifest&) { replaceWithLink(app, victim); }},
      {"a game file is a link",
       [&](const Manifest&) { replaceWithLink(app / "Contents/Resources/a.txt", victim / "a.txt"); }},
      {"staging is a link", [&](const Manifest&) { replaceWithLink(root / "staging", victim); }},
      {"staging/chunks is a link", [&](const Manifest&) { replaceWithLink(root / "staging/chunks", victim / "sub"); }},
      {"the lock is a link", [&](const Manifest&) { replaceWithLink(root / ".lock", victim / "lock"); }},
      {"a staged name is a link to a file of the right size",
       [&](const Manifest& next) {
         const ManifestFile& a = next.files[1];
         // The size is the right one and only the bytes are wrong: "alpha 12" has 8 bytes, so the
         // planted file holds eight times 'v'. A look at the size alone would take it for the
         // staged file.
         testing::writeFile(victim / "same-size", std::string(static_cast<std::size_t>(a.s), 'v'));
         replaceWithLink(root / "staging/files" / a.h.hex(), victim / "same-size");
       }},
      {"the game folder is a link", [&](const Manifest&) { replaceWithLink(root / "game", victim); }},
      {"staging/files is a link", [&](const Manifest&) { replaceWithLink(root / "staging/files", victim); }},
      {"installed.json is a link",
       [&](const Manifest&) {
         // The linked copy holds the true recorded state, so nothing in its content gives it away.
         fs::copy_file(root / "installed.json", victim / "state.json");
         replaceWithLink(root / "installed.json", victim / "state.json");
       }},
      {"launcher-update is a link", [&](const Manifest&) { replaceWithLink(root / "launcher-update", victim); }},
      {"a game file is a hard link to an outside file",
       [&](const Manifest&) {
         // A hard link looks like any regular file, and both names share one content. Writing into
         // a.txt in place, instead of putting a new file there, would change the victim's file.
         fs::remove(app / "Contents/Resources/a.txt");
         fs::create_hard_link(victim / "a.txt", app / "Contents/Resources/a.txt");
       }},
      {"a staged name is a hard link to an outside file of the right size",
       [&](const Manifest& next) {
         const ManifestFile& a = next.files[1];
         testing::writeFile(victim / "same-size", std::string(static_cast<std::size_t>(a.s), 'v'));
         fs::create_directories(root / "staging/files");
         fs::create_hard_link(victim / "same-size", root / "staging/files" / a.h.hex());
       }},
      {"a work file is a hard link to an outside file, and its record names a chunk there",
       [&](const Manifest& next) {
         const ManifestFile& data = next.files[2];
         fs::create_directories(root / "staging/chunks");
         fs::create_hard_link(victim / "data.bin", root / "staging/chunks" / (data.h + ".part"));
         // The record claims that the first chunk of data.bin already lies at offset 0, while the
         // linked file holds only the victim's short text. Believing the record would build wrong
         // bytes, and filling in the chunks would write into the victim's file.
         testing::writeFile(root / "staging/chunks" / (data.h + ".ranges"),
                            "0 " + std::to_string(data.c->front().s) + " " + data.c->front().h + "\n");
       }},
      {"a work file and its record are links to outside files",
       [&](const Manifest& next) {
         const ManifestFile& data = next.files[2];
         replaceWithLink(root / "staging/chunks" / (data.h + ".part"), victim / "data.bin");
         replaceWithLink(root / "staging/chunks" / (data.h + ".ranges"), victim / "keep.txt");
       }},
      {"a folder where a staged file goes",
       [&](const Manifest& next) {
         // The digest name becomes a folder with something in it, so neither a plain unlink nor an
         // rmdir can clear the place.
         testing::writeFile(root / "staging/files" / next.files[1].h.hex() / "inside", std::string("x"));
       }},
      {"a FIFO where a game file is",
       [&](const Manifest&) {
         fs::remove(app / "Contents/Resources/data.bin");
         ASSERT_EQ(::mkfifo((app / "Contents/Resources/data.bin").c_str(), 0644), 0);
       }},
      {"a character device where a game file is",
       [&](const Manifest&) {
         fs::remove(app / "Contents/Resources/data.bin");
         // Like /dev/zero; only root may make one, elsewhere the case tests a plain removal.
         ::mknod((app / "Contents/Resources/data.bin").c_str(), S_IFCHR | 0644, makedev(1, 5));
       }},
  };
  // Once with openat2, once with the walk that stands in for it on older kernels.
  for (const auto resolution : {RootFolder::Resolution::openat2, RootFolder::Resolution::walk}) {
    const UpdaterOptions options = testOptions();
    for (const Case& item : cases) {
      SCOPED_TRACE(std::string(item.name) + (resolution == RootFolder::Resolution::walk ? " (walk)" : " (openat2)"));
      // Every case starts from an empty root, so what an earlier case planted cannot affect it.
      // The run below then installs build 11 before anything is tampered with.
      fs::remove_all(root.path());
      fs::create_directories(root.path());
      makeVictim();
      testing::publish(server, build(11), "Quillmoor.app", 11);
      ASSERT_EQ(makeRun(options, resolution)->run({}), Outcome::ready());
      const Manifest next = testing::publish(server, build(12), "Quillmoor.app", 12);
      item.tamper(next);
      // Taken after the tampering, because some cases add files to the victim folder themselves.
      // From here on it must not change.
      const auto tampered = snapshot(victim);

      EXPECT_EQ(makeRun(options, resolution)->run({}), Outcome::ready());
      EXPECT_EQ(snapshot(victim), tampered);
      expectExactly(build(12));
      // Run again: the game is found intact, nothing is fetched.
      const int requests = server.totalRequests();
      EXPECT_EQ(makeRun(options, resolution)->run({}), Outcome::ready());
      EXPECT_EQ(server.totalRequests() - requests, 1);
    }
  }
}

}  // namespace
}  // namespace quill
