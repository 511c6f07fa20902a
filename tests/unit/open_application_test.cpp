/*
 * Opens small bundles made in a temporary folder and finds out which of their programs was
 * started. The bundles hold copies of one test child, which writes its own path to the file named
 * by QUILL_CHILD_MARKER. The fixture sets that variable before a test opens anything, and
 * started() then waits for the file and returns the path in it.
 */
#include "platform/open_application.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/environment.h"
#include "support/temp_dir.h"

namespace quill {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What a program of a bundle is called on this system.
fs::path programNamed(const std::string& name) {
#ifdef _WIN32
  return name + ".exe";
#else
  return name;
#endif
}

// Bundles whose programs are the test child, which writes its own path to a marker file
// when it is started with no arguments, as an application is opened.
struct OpenApplication : ::testing::Test {
  // The variable is set in this process because the opened program inherits it. The members are
  // already built when this body runs, so the marker's path is ready.
  OpenApplication() { EXPECT_TRUE(setEnvironmentVariable("QUILL_CHILD_MARKER", textOf(marker))); }
  ~OpenApplication() override { setEnvironmentVariable("QUILL_CHILD_MARKER", ""); }

  // Goes through UTF-8 explicitly, since path::string() uses the system's narrow encoding on
  // Windows; started() turns the bytes back the same way.
  static std::string textOf(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  }

  fs::path bundleWith(const std::string& bundleName, const std::vector<std::string>& programs) {
    const fs::path bundle = folder / bundleName;
    fs::create_directories(bundle / "Contents" / "MacOS");
    for (const auto& program : programs)
      fs::copy_file(QUILL_PLATFORM_CHILD, bundle / "Contents" / "MacOS" / programNamed(program));
    return bundle;
  }

  // The path the started program wrote, once it has.
  fs::path started() const {
    // The child writes the marker in its own time, so this polls for up to 30 seconds. If it never
    // appears, the path comes back empty and the caller's comparison fails.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    std::ifstream in(marker, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return std::u8string(text.begin(), text.end());
  }

  testing::TempDir folder;
  // Must stay below `folder`: members are built in order of declaration, and this one is made from
  // it.
  const fs::path marker = folder / "started";
};

TEST_F(OpenApplication, TheProgramNamedAfterTheBundleStarts) {
  // "Another" sorts first, so this passes only if the bundle's own name decides.
  const fs::path bundle = bundleWith("Quillmoor.app", {"Another", "Quillmoor"});
  EXPECT_EQ(openApplication(bundle), 0);
  // Compares the files themselves, so another spelling of the same path still matches.
  EXPECT_TRUE(fs::equivalent(started(), bundle / "Contents" / "MacOS" / programNamed("Quillmoor")));
}

TEST_F(OpenApplication, ElseTheFirstProgramByName) {
  // "Zeta" is created first, so the order of creation cannot pass for the order of names.
  const fs::path bundle = bundleWith("Quillmoor.app", {"Zeta", "Alpha"});
  EXPECT_EQ(openApplication(bundle), 0);
  EXPECT_TRUE(fs::equivalent(started(), bundle / "Contents" / "MacOS" / programNamed("Alpha")));
}

TEST_F(OpenApplication, ABundleWithoutAProgramIsAnError) {
  const fs::path bundle = bundleWith("Quillmoor.app", {});
  // The folder is not empty, so a file that is no program must be passed over, not opened.
  testing::writeFile(bundle / "Contents" / "MacOS" / "notes.txt", std::string("no program"));
  try {
    openApplication(bundle);
    ADD_FAILURE() << "opened a bundle without a program";
  } catch (const std::system_error& error) {
    EXPECT_THAT(error.what(), ::testing::StartsWith("no executable in "));
  }
}

}  // namespace
}  // namespace quill
