#include "platform/utf8_path.h"

#include "platform/windows/handles.h"

namespace quill {

// A Windows path is UTF-16; what is not whole of it comes out as U+FFFD.
std::string utf8Of(const std::filesystem::path& path) { return win::narrow(path.native()); }

}  // namespace quill
