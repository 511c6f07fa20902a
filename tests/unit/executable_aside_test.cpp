#include "platform/executable_aside.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/run_program.h"
#include "support/temp_dir.h"

namespace quill {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string textOf(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A launcher's bundle whose executable is the test child, started from inside it.
struct BundleFixture : ::testing::Test {
  BundleFixture() {
    fs::create_directories(executable.parent_path());
    fs::copy_file(QUILL_PLATFORM_CHILD, executable);
  }

  std::vector<fs::path> besideTheBundle() const {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      if (entry.path() != bundle) names.push_back(entry.path().filename());
    }
    return names;
  }

  testing::TempDir folder;
  const fs::path bundle = folder / "Quillmoor Launcher.app";
  const fs::path executable = bundle / "Contents" / "MacOS" / fs::path(QUILL_PLATFORM_CHILD).filename();
};

#ifdef _WIN32

fs::path pathOf(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return std::u8string(text.begin(), text.end());
}

TEST_F(BundleFixture, TheRunningExecutableLeavesTheBundleAndGoesOnceItHasEnded) {
  const fs::path marker = folder / "done";
  auto running = std::async(std::launch::async, [&] {
    return outputOf(executable, {"aside", textOf(bundle), textOf(marker)}, {60s});
  });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (besideTheBundle().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(besideTheBundle().size(), 1u);
  const fs::path aside = folder.path() / besideTheBundle().front();
  EXPECT_EQ(aside.filename().string().rfind(".launcher-aside-", 0), 0u) << aside;
  EXPECT_EQ(aside.extension(), ".exe");
  EXPECT_FALSE(fs::exists(executable));
  // Nothing of the bundle is held open now: it moves as a whole.
  fs::rename(bundle, folder / "moved.app");
  fs::rename(folder / "moved.app", bundle);

  // While it runs from there it cannot be deleted; the next start leaves it alone.
  removeSetAsideExecutables(bundle);
  EXPECT_TRUE(fs::exists(aside));
  testing::writeFile(marker, std::string());
  const auto printed = running.get();
  ASSERT_TRUE(printed.has_value());
  EXPECT_EQ(pathOf(*printed), aside);
  fs::remove(marker);
  removeSetAsideExecutables(bundle);
  EXPECT_TRUE(besideTheBundle().empty());
}

TEST_F(BundleFixture, TheExecutableComesBackUnlessKept) {
  const auto printed = outputOf(executable, {"aside-back", textOf(bundle)}, {60s});
  ASSERT_TRUE(printed.has_value());
  EXPECT_EQ(pathOf(*printed).parent_path(), folder.path());
  EXPECT_TRUE(fs::is_regular_file(executable));
  EXPECT_TRUE(besideTheBundle().empty());
}

TEST_F(BundleFixture, OnlyWhatTheSelfUpdateSetAsideIsRemoved) {
  for (const char* name : {".launcher-aside-7.exe", ".launcher-aside-7-1.exe", "keep.exe", ".launcher-aside-7.txt"}) {
    testing::writeFile(folder / name, std::string("x"));
  }
  removeSetAsideExecutables(bundle);
  EXPECT_EQ(besideTheBundle().size(), 2u);
  EXPECT_TRUE(fs::exists(folder / "keep.exe"));
  EXPECT_TRUE(fs::exists(folder / ".launcher-aside-7.txt"));
  // Beside anything but an application bundle there is nothing of ours.
  testing::writeFile(folder / ".launcher-aside-8.exe", std::string("x"));
  removeSetAsideExecutables(executable.parent_path());
  EXPECT_TRUE(fs::exists(folder / ".launcher-aside-8.exe"));
}

#else

// Linux renames and deletes a running program's file as any other: the bundle moves with
// its executable in it, and nothing is set aside or removed.
TEST_F(BundleFixture, NothingIsSetAsideOrRemoved) {
  const fs::path marker = folder / "done";
  testing::writeFile(marker, std::string());
  const auto printed = outputOf(executable, {"aside", textOf(bundle), textOf(marker)}, {60s});
  ASSERT_TRUE(printed.has_value());
  EXPECT_EQ(*printed, "\n");
  EXPECT_TRUE(fs::is_regular_file(executable));
  testing::writeFile(folder / ".launcher-aside-7.exe", std::string("x"));
  removeSetAsideExecutables(bundle);
  EXPECT_TRUE(fs::exists(folder / ".launcher-aside-7.exe"));
}

#endif

}  // namespace
}  // namespace quill
