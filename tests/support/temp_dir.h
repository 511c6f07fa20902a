/*
 * Gives a test a scratch folder that lives as long as its TempDir object, and helpers that write
 * whole files, making missing parent folders on the way. Copying is deleted because two owners
 * would both remove the same folder.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <stdexcept>
#include <string>

namespace quill::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  // Named as mkdtemp names it, made as it makes it: only if nothing is there, for the
  // owner alone.
  TempDir() {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = "quill-test-";
      // sizeof counts the closing null, hence the minus one: 62 characters to draw from.
      for (int i = 0; i < 6; ++i) name += letters[random() % (sizeof letters - 1)];
      const std::filesystem::path candidate = std::filesystem::temp_directory_path() / name;
      // False means a folder of that name exists, so another name is drawn; other failures throw
      // from here.
      if (!std::filesystem::create_directory(candidate)) continue;
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all);
      path_ = candidate;
      return;
    }
    throw std::runtime_error("cannot make a temporary folder");
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    // The overload with an error code is used because an exception leaving a destructor would end
    // the program.
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Writes the characters as they are, without a closing null, through the overload above.
inline void writeFile(const std::filesystem::path& path, const std::string& text) {
  writeFile(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace quill::testing
