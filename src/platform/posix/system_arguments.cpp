#include "platform/system_arguments.h"

#include <fstream>
#include <iterator>

namespace quill {

// Linux keeps the original argument list, NUL-separated, in /proc; reading it there
// means no mode has to hand argv around before it can look at an option.
std::vector<std::string> systemArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\0', start);
    const std::size_t stop = end == std::string::npos ? all.size() : end;
    args.emplace_back(all, start, stop - start);
    start = stop + 1;
  }
  return args;
}

}  // namespace quill
