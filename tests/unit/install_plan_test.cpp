/*
 * Runs planInstall on tables of applied files, what was found on disk for each, and files whose
 * mode alone changed, then checks each file's action and mode and the room asked for. Small
 * builders make the inputs, and described turns placements into short lines so that a whole plan
 * is compared at once, order included. Placements point to files rather than hold them, so those
 * must still exist when the plan is read.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "engine/plans/install_plan.h"

namespace quill {
namespace {

using ::testing::ElementsAreArray;

constexpr std::int64_t MiB = std::int64_t{1} << 20;

// A file whose digest is one hexadecimal digit written 64 times; executable or not said.
ManifestFile file(std::string p, char digest, std::int64_t s, std::optional<bool> x = std::nullopt) {
  // Files given the same digit share a digest, which is how the cases say that several paths have
  // the same content.
  return {std::move(p), s, Digest(std::string(64, digest)), x, {}};
}

// Found on disk: a staged file of mode 0644 with no other name and nothing at its place,
// unless a case says otherwise.
AppliedFileFound plain() { return {false, 0644, std::nullopt}; }
AppliedFileFound stagedAs(unsigned mode) { return {false, mode, std::nullopt}; }
AppliedFileFound linked() { return {true, 0644, std::nullopt}; }
// The size of the file now at the path lowers the room a copy needs: with 4096-byte blocks,
// replacing(3000) already holds one block.
AppliedFileFound replacing(std::int64_t placedSize) { return {false, 0644, placedSize}; }

// "<path>: <action> <mode>", "+mode" where a renamed staged file's mode is set first.
std::vector<std::string> described(const std::vector<Placement>& placements) {
  std::vector<std::string> lines;
  for (const Placement& placement : placements) {
    std::string action;
    switch (placement.action) {
      case Placement::Action::renameStaged:
        // setMode shows only for a rename; the lines for copies give just the mode the copy is to
        // get.
        action = placement.setMode ? "rename+mode" : "rename";
        break;
      case Placement::Action::copyStaged:
        action = "copy";
        break;
      case Placement::Action::copyInstalled:
        action = "again";
        break;
    }
    char mode[8];
    // Octal without a leading 0, so 0755 reads 755.
    std::snprintf(mode, sizeof mode, "%o", placement.mode);
    lines.push_back(placement.file->p + ": " + action + " " + mode);
  }
  return lines;
}

TEST(InstallPlan, ActionsModesAndRoom) {
  struct Case {
    const char* name;
    std::vector<ManifestFile> applied;
    // One entry for each of applied, in the same order.
    std::vector<AppliedFileFound> found;
    std::vector<ManifestFile> modeChanged;
    std::int64_t block;
    // Order matters where a digest is shared: a and b are copied from the staged file before c
    // renames it away, after which there would be nothing left to copy.
    std::vector<std::string> placements;
    // 1 MiB, plus what copies of shared digests and files placed again need, plus the largest
    // copied file, in whole blocks; renames add nothing. In the growing case 10000 bytes over 3000
    // need 12288 - 4096, 100 over 50000 still count one block, a new 20000 takes 20480, and the
    // largest adds 20480 again. With no copies it is 1 MiB alone, and 0 when there is nothing to
    // place.
    std::int64_t room;
  };
  const std::vector<Case> cases = {
      {"an empty install places nothing and checks no room", {}, {}, {}, 4096, {}, 0},
      {"a digest shared by several paths is copied for all but its last path",
       {file("a", 'a', 10), file("b", 'a', 10), file("c", 'a', 10), file("d", 'd', 10)},
       {plain(), plain(), plain(), plain()},
       {},
       4096,
       {"a: copy 644", "b: copy 644", "c: rename 644", "d: rename 644"},
       MiB + 2 * 4096 + 4096},
      {"a staged file that another name links to is copied, not renamed (room counts shared digests only)",
       {file("a", 'a', 10), file("b", 'b', 10), file("c", 'b', 10)},
       {linked(), linked(), linked()},
       {},
       4096,
       {"a: copy 644", "b: copy 644", "c: copy 644"},
       MiB + 4096 + 4096},
      {"modes are set only where the staged file's differs from the build's",
       {file("exe", 'a', 1, true), file("exe-set", 'b', 1, true), file("plain", 'c', 1),
        file("plain-set", 'd', 1, false), file("odd", 'e', 1, false)},
       {stagedAs(0755), stagedAs(0644), stagedAs(0644), stagedAs(0755), stagedAs(04644)},
       {},
       4096,
       {"exe: rename 755", "exe-set: rename+mode 755", "plain: rename 644", "plain-set: rename+mode 644",
        "odd: rename+mode 644"},
       MiB},
      {"a copy takes the build's mode",
       {file("run", 'a', 1, true), file("copy/run", 'a', 1, true)},
       {stagedAs(0644), stagedAs(0644)},
       {},
       4096,
       {"run: copy 755", "copy/run: rename+mode 755"},
       MiB + 4096 + 4096},
      {"files whose mode alone changed are placed again after the applied ones, a block each plus the largest",
       {file("new", '0', 1)},
       {plain()},
       {file("m1", '1', 5000, true), file("m2", '2', 10, false)},
       4096,
       {"new: rename 644", "m1: again 755", "m2: again 644"},
       MiB + 4096 + 4096 + 8192},
      {"room: a copy that grows needs its growth, one that shrinks a block, a new one all of it, plus the largest",
       {file("grow", 'a', 10000), file("grow2", 'a', 10000), file("shrink", 'b', 100), file("shrink2", 'b', 100),
        file("new", 'c', 20000), file("new2", 'c', 20000)},
       {replacing(3000), replacing(999999), replacing(50000), replacing(999999), plain(), replacing(999999)},
       {},
       4096,
       {"grow: copy 644", "grow2: rename 644", "shrink: copy 644", "shrink2: rename 644", "new: copy 644",
        "new2: rename 644"},
       MiB + (12288 - 4096) + 4096 + 20480 + 20480},
      {"files take whole blocks of the file system's size",
       {file("a", 'a', 1), file("b", 'a', 1)},
       {replacing(1), plain()},
       {file("m", '1', 70000)},
       65536,
       {"a: copy 644", "b: rename 644", "m: again 644"},
       MiB + 65536 + 65536 + 131072},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    const FileList applied = listOf(item.applied);
    // The last argument says that files carry executable bits; the test below also passes false.
    const InstallPlan plan = planInstall(applied, item.found, listOf(item.modeChanged), item.block, true);
    EXPECT_THAT(described(plan.placements), ElementsAreArray(item.placements));
    EXPECT_EQ(plan.room, item.room);
    // The plan refers to the lists' own entries.
    for (std::size_t i = 0; i < plan.placements.size() && i < applied.size(); ++i) {
      // Compares pointers, not contents. Applied files come first and in their own order, so index
      // i is the same file in both; the mode-only ones follow and are not compared here.
      EXPECT_EQ(plan.placements[i].file, applied[i]);
    }
  }
}

// Where files carry no executable bits (Windows), a file's x sets nothing: every file
// gets 0644 and no staged file's mode is set, whatever mode it was staged with.
TEST(InstallPlan, WithoutExecutableBitsXSetsNothing) {
  const std::vector<ManifestFile> files = {file("exe", 'a', 1, true), file("plain", 'b', 1),
                                           file("shared", 'c', 1, true), file("shared2", 'c', 1, true)};
  // Each staged mode differs from the one the bits would ask for, so with bits every rename sets a
  // mode and without them none does.
  const std::vector<AppliedFileFound> found = {stagedAs(0644), stagedAs(0755), stagedAs(0600), stagedAs(0600)};
  const std::vector<std::string> withBits = {"exe: rename+mode 755", "plain: rename+mode 644", "shared: copy 755",
                                             "shared2: rename+mode 755"};
  const std::vector<std::string> withoutBits = {"exe: rename 644", "plain: rename 644", "shared: copy 644",
                                                "shared2: rename 644"};
  const FileList applied = listOf(files);
  EXPECT_THAT(described(planInstall(applied, found, {}, 4096, true).placements), ElementsAreArray(withBits));
  EXPECT_THAT(described(planInstall(applied, found, {}, 4096, false).placements), ElementsAreArray(withoutBits));
  // Room depends on sizes and copies, not on modes: the one copy of shared costs a block either
  // way.
  EXPECT_EQ(planInstall(applied, found, {}, 4096, false).room, planInstall(applied, found, {}, 4096, true).room);
}

}  // namespace
}  // namespace quill
