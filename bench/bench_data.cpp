/*
 * Supplies the same pseudo-random bytes in memory and on disk. Each is made on first use and then
 * kept: opening the file makes it, and making it fills the buffer. A caller that times its work
 * therefore has to ask for them beforehand.
 */
#include "bench_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quill::bench {
namespace {

constexpr std::size_t bufferSize = 256u << 20;

// Advances the caller's state by a fixed step and mixes a copy of it, so successive calls give
// different values from one seed.
std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Removes the benchmark file when the process ends.
struct FileRemover {
  std::filesystem::path path;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  ~FileRemover() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

}  // namespace

const std::vector<std::uint8_t>& randomBuffer() {
  static const std::vector<std::uint8_t> buffer = [] {
    std::vector<std::uint8_t> bytes(bufferSize);
    std::uint64_t state = 20261216;
    // Eight bytes are stored per step without a bounds check, which holds because bufferSize is a
    // multiple of 8.
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
      const std::uint64_t value = splitmix(state);
      for (std::size_t k = 0; k < 8; ++k) bytes[i + k] = static_cast<std::uint8_t>(value >> (8 * k));
    }
    return bytes;
  }();
  return buffer;
}

const std::filesystem::path& randomFile() {
  static const FileRemover file = [] {
    const auto path = std::filesystem::temp_directory_path() / ("quill-bench-" + std::to_string(::getpid()) + ".bin");
    std::ofstream out(path, std::ios::binary);
    const auto& bytes = randomBuffer();
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
    // Built directly in the static, with no temporary whose destructor would delete the file.
    return FileRemover{path};
  }();
  return file.path;
}

UniqueFd openRandomFile() {
  UniqueFd file(::open(randomFile().c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) throw std::system_error(errno, std::generic_category(), "cannot open " + randomFile().string());
  return file;
}

}  // namespace quill::bench
