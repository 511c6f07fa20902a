#include "formats/windows_name_clashes.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <tuple>

#include "formats/windows_case.h"

namespace quill {
namespace {

// A name of the list: a whole path, or the folder its first `length` bytes name; `hash`
// is that of its folded form.
struct Entry {
  std::uint64_t hash;
  std::uint32_t path;
  std::uint32_t length;
};

constexpr std::uint64_t fnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t fnvPrime = 0x100000001b3ULL;

std::uint64_t hashed(std::uint64_t hash, std::string_view bytes) {
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * fnvPrime;
  return hash;
}

// A name as Windows compares it: upcased, the dots and spaces at its end dropped.
void appendFoldedName(std::string& out, std::string_view name) {
  const std::size_t start = out.size();
  appendWindowsUpcased(out, name);
  while (out.size() > start && (out.back() == '.' || out.back() == ' ')) out.pop_back();
}

// Calls `each(end, hash)` for each name of `path` in turn: where it ends in the path,
// and the hash of the path up to there, folded.
template <class Each>
void foldedPrefixes(std::string_view path, std::string& name, Each&& each) {
  std::uint64_t hash = fnvOffset;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (start > 0) hash = hashed(hash, "/");
    name.clear();
    appendFoldedName(name, path.substr(start, end - start));
    hash = hashed(hash, name);
    each(end, hash);
    start = end + 1;
  }
}

std::string foldedPath(std::string_view path) {
  std::string folded;
  std::string name;
  bool first = true;
  foldedPrefixes(path, name, [&](std::size_t, std::uint64_t) {
    if (!first) folded += '/';
    first = false;
    folded += name;
  });
  return folded;
}

// Every path, and each folder of one that the path before it did not have (in a sorted
// list, a folder's files follow each other and add it once).
std::vector<Entry> entriesOf(std::size_t count, const std::function<std::string_view(std::size_t)>& pathAt) {
  if (count > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("too many paths to compare");
  std::vector<Entry> entries;
  entries.reserve(count + count / 8);
  std::string name;
  std::string_view previous;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view path = pathAt(i);
    const auto common = static_cast<std::size_t>(
        std::mismatch(path.begin(), path.end(), previous.begin(), previous.end()).first - path.begin());
    foldedPrefixes(path, name, [&](std::size_t end, std::uint64_t hash) {
      const bool folder = end < path.size();
      if (folder && end <= common && end < previous.size() && previous[end] == '/') return;
      entries.push_back({hash, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(end)});
    });
    previous = path;
  }
  return entries;
}

// The clashes among entries whose folded names share a hash: one for each spelling of a
// name after its first.
void clashesAmong(std::span<const Entry> group, const std::function<std::string_view(std::size_t)>& pathAt,
                  std::vector<WindowsNameClash>& clashes) {
  struct Named {
    std::string folded;
    std::string_view literal;
    std::size_t path;
  };
  std::vector<Named> named;
  named.reserve(group.size());
  for (const Entry& entry : group) {
    const std::string_view literal = pathAt(entry.path).substr(0, entry.length);
    named.push_back({foldedPath(literal), literal, entry.path});
  }
  std::sort(named.begin(), named.end(),
            [](const Named& a, const Named& b) { return std::tie(a.folded, a.path) < std::tie(b.folded, b.path); });
  for (std::size_t first = 0; first < named.size();) {
    std::size_t end = first + 1;
    std::vector<std::string_view> spellings{named[first].literal};
    for (; end < named.size() && named[end].folded == named[first].folded; ++end) {
      if (std::find(spellings.begin(), spellings.end(), named[end].literal) != spellings.end()) continue;
      spellings.push_back(named[end].literal);
      clashes.push_back({named[first].path, named[end].path, std::string(named[first].literal),
                         std::string(named[end].literal)});
    }
    first = end;
  }
}

}  // namespace

std::vector<WindowsNameClash> windowsNameClashes(std::size_t count,
                                                 const std::function<std::string_view(std::size_t)>& pathAt) {
  std::vector<Entry> entries = entriesOf(count, pathAt);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.hash, a.path, a.length) < std::tie(b.hash, b.path, b.length);
  });
  std::vector<WindowsNameClash> clashes;
  for (std::size_t first = 0; first < entries.size();) {
    std::size_t end = first + 1;
    while (end < entries.size() && entries[end].hash == entries[first].hash) ++end;
    if (end - first > 1) clashesAmong(std::span(entries).subspan(first, end - first), pathAt, clashes);
    first = end;
  }
  std::sort(clashes.begin(), clashes.end(), [](const WindowsNameClash& a, const WindowsNameClash& b) {
    return std::tie(a.later, a.earlier) < std::tie(b.later, b.earlier);
  });
  return clashes;
}

}  // namespace quill
