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

// Every path, and each of its folders unless it was met a moment ago: the folders seen
// last are kept by their hashes in a small table, so that the files of one folder add it
// about once whatever their order.
std::vector<Entry> entriesOf(std::size_t count, const std::function<std::string_view(std::size_t)>& pathAt) {
  if (count > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("too many paths to compare");
  struct Seen {
    std::uint64_t hash = 0;
    std::string_view folder;
  };
  constexpr std::size_t seenSlots = 4096;
  std::vector<Seen> seen(seenSlots);
  std::vector<Entry> entries;
  entries.reserve(count + count / 8);
  std::string name;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view path = pathAt(i);
    foldedPrefixes(path, name, [&](std::size_t end, std::uint64_t hash) {
      if (end < path.size()) {
        Seen& slot = seen[hash % seenSlots];
        const std::string_view folder = path.substr(0, end);
        if (slot.hash == hash && slot.folder == folder) return;
        slot = {hash, folder};
      }
      entries.push_back({hash, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(end)});
    });
  }
  return entries;
}

// The names of entries whose folded names share a hash, each spelling once, with the
// first path that spells it: a folder of an unsorted list is met again and again.
struct Named {
  std::string folded;
  std::string_view literal;
  std::size_t path;
};

std::vector<Named> spellingsAmong(std::span<const Entry> group,
                                  const std::function<std::string_view(std::size_t)>& pathAt) {
  std::vector<Named> named;
  named.reserve(group.size());
  for (const Entry& entry : group) named.push_back({{}, pathAt(entry.path).substr(0, entry.length), entry.path});
  std::sort(named.begin(), named.end(),
            [](const Named& a, const Named& b) { return std::tie(a.literal, a.path) < std::tie(b.literal, b.path); });
  named.erase(std::unique(named.begin(), named.end(),
                          [](const Named& a, const Named& b) { return a.literal == b.literal; }),
              named.end());
  for (Named& spelling : named) spelling.folded = foldedPath(spelling.literal);
  std::sort(named.begin(), named.end(),
            [](const Named& a, const Named& b) { return std::tie(a.folded, a.path) < std::tie(b.folded, b.path); });
  return named;
}

// The clashes among entries whose folded names share a hash: one for each spelling of a
// name after its first.
void clashesAmong(std::span<const Entry> group, const std::function<std::string_view(std::size_t)>& pathAt,
                  std::vector<WindowsNameClash>& clashes) {
  const std::vector<Named> named = spellingsAmong(group, pathAt);
  for (std::size_t first = 0, end = 1; first < named.size(); first = end++) {
    for (; end < named.size() && named[end].folded == named[first].folded; ++end) {
      clashes.push_back({named[first].path, named[end].path, std::string(named[first].literal),
                         std::string(named[end].literal)});
    }
  }
}

}  // namespace

std::vector<WindowsNameClash> windowsNameClashes(std::size_t count,
                                                 const std::function<std::string_view(std::size_t)>& pathAt) {
  std::vector<Entry> entries = entriesOf(count, pathAt);
  // By hash alone: the names of a group are put in order when they are compared.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.hash < b.hash; });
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
