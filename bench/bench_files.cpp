/*
 * Helpers that run shell commands, write repeatable test files and empty the page cache.
 */
#include "bench_files.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace quill::bench {

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void writeRandom(const std::filesystem::path& path, std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // The last step takes what is left: 13 bytes are filled as 8 and then 5.
    const std::size_t n = std::min<std::size_t>(8, size - i);
    for (std::size_t k = 0; k < n; ++k) bytes[i + k] = static_cast<char>(seed >> (8 * k + 3));
  }
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

bool dropPageCache() {
  ::sync();
  // Only clean pages can be dropped, hence the sync first.
  std::ofstream drop("/proc/sys/vm/drop_caches");
  if (!drop) return false;
  drop << "3\n";
  // Closing pushes the buffered text out, so a refused write shows in the stream's state.
  drop.close();
  return static_cast<bool>(drop);
}

}  // namespace quill::bench
