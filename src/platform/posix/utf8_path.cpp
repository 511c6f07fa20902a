#include "platform/utf8_path.h"

namespace quill {

// A POSIX path is bytes, which are our text as they stand.
std::string utf8Of(const std::filesystem::path& path) { return path.string(); }

}  // namespace quill
