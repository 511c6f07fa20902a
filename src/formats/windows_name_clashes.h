#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

// Two paths of a list that Windows would put at one place: the names `earlierName` of
// path `earlier` and `laterName` of path `later` (each a whole path, or the folder of
// one: "Data" of "Data/x") are written differently but are one name there.
struct WindowsNameClash {
  std::size_t earlier;
  std::size_t later;
  std::string earlierName;
  std::string laterName;

  bool operator==(const WindowsNameClash&) const = default;
};

// The clashes among `count` "/"-separated paths, `pathAt(i)` the i-th (each in the form
// of isNormalRelativePath). Names are compared as Windows compares them: upcased by
// appendWindowsUpcased, with the dots and spaces at the end of each name dropped; files
// and folders alike ("Data/x" and "data/y" clash, so do "A" and "a/b"). One clash for each
// spelling of a name after its first, against the path that spelled it first, ordered
// by `later` (the first is the first fault in list order). Names written alike never
// clash (a path listed twice, or a file where a folder is, is another rule's fault).
//
// Memory: 16 bytes a path and about as much a folder, whatever their lengths, and the
// folded names of those few whose folded names share a hash. Errors: std::length_error
// for 2^32 paths or more (std::bad_alloc aside). Threads: any; `pathAt` is called on the
// caller's thread only, and what it gives must stay valid until the call returns.
std::vector<WindowsNameClash> windowsNameClashes(std::size_t count,
                                                 const std::function<std::string_view(std::size_t)>& pathAt);

}  // namespace quill
