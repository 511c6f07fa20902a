#include "formats/manifest_rules.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "formats/control_characters.h"
#include "formats/format_error.h"

namespace quill {
namespace {

std::string fileAt(std::size_t index) { return "ManifestFile at files[" + std::to_string(index) + "]"; }

void checkText(std::string_view where, std::string_view key, std::string_view value) {
  if (hasControlCharacter(value)) {
    throw FormatError(std::string(where) + ": key \"" + std::string(key) + "\" holds a control character: " + shown(value));
  }
}

void checkLengths(std::size_t index, std::string_view path) {
  if (path.size() > maxPathBytes) {
    throw FormatError(fileAt(index) + ": key \"p\" is longer than " + std::to_string(maxPathBytes) + " bytes");
  }
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end - start > maxNameBytes) {
      throw FormatError(fileAt(index) + ": key \"p\" has a name longer than " + std::to_string(maxNameBytes) +
                        " bytes: " + shown(path.substr(start, 40)) + "…");
    }
    start = end + 1;
  }
}

void checkSizes(std::size_t index, const ManifestFile& file) {
  if (file.s < 0) throw FormatError(fileAt(index) + ": key \"s\" is negative: " + std::to_string(file.s));
  if (!file.c || file.c->empty()) return;
  std::int64_t sum = 0;
  for (std::size_t k = 0; k < file.c->size(); ++k) {
    const std::int64_t size = (*file.c)[k].s;
    if (size < 1) {
      throw FormatError(fileAt(index) + ": chunk c[" + std::to_string(k) + "] has size " + std::to_string(size));
    }
    // Compared before adding, so the sum never overflows.
    if (size > file.s - sum) {
      throw FormatError(fileAt(index) + ": its chunks add up to more than its size " + std::to_string(file.s));
    }
    sum += size;
  }
  if (sum != file.s) {
    throw FormatError(fileAt(index) + ": its chunks add up to " + std::to_string(sum) + ", not its size " +
                      std::to_string(file.s));
  }
}

// The files' paths in byte order, for looking paths up without a set of them (a game of
// many files has hundreds of thousands): the list itself when it is sorted, as
// publishers write it, else an index of its places in that order.
class PathOrder {
 public:
  explicit PathOrder(const std::vector<ManifestFile>& files) : files_(files) {
    const auto byPath = [](const ManifestFile& a, const ManifestFile& b) { return a.p < b.p; };
    if (std::is_sorted(files.begin(), files.end(), byPath)) return;
    places_.resize(files.size());
    std::iota(places_.begin(), places_.end(), std::size_t{0});
    // Stable: of the places of one path, the first stays first.
    std::stable_sort(places_.begin(), places_.end(),
                     [&](std::size_t a, std::size_t b) { return files[a].p < files[b].p; });
  }

  bool contains(std::string_view path) const {
    std::size_t low = 0;
    std::size_t high = files_.size();
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      if (pathAt(middle) < path) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return low < files_.size() && pathAt(low) == path;
  }
  // The first place in the list whose path an earlier place already has.
  std::optional<std::size_t> firstRepeat() const {
    std::optional<std::size_t> first;
    for (std::size_t rank = 1; rank < files_.size(); ++rank) {
      if (pathAt(rank) == pathAt(rank - 1) && (!first || placeAt(rank) < *first)) first = placeAt(rank);
    }
    return first;
  }

 private:
  std::size_t placeAt(std::size_t rank) const { return places_.empty() ? rank : places_[rank]; }
  const std::string& pathAt(std::size_t rank) const { return files_[placeAt(rank)].p; }

  const std::vector<ManifestFile>& files_;
  std::vector<std::size_t> places_;
};

}  // namespace

void checkManifestRules(const Manifest& manifest) {
  checkText("Manifest", "version", manifest.version);
  checkText("Manifest", "app", manifest.app);
  if (manifest.app.size() > maxNameBytes) {
    throw FormatError("Manifest: key \"app\" is longer than " + std::to_string(maxNameBytes) + " bytes");
  }
  if (manifest.launcher && manifest.launcher->s < 0) {
    throw FormatError("LauncherInfo at launcher: key \"s\" is negative: " + std::to_string(manifest.launcher->s));
  }

  const PathOrder paths(manifest.files);
  const std::optional<std::size_t> repeat = paths.firstRepeat();
  std::int64_t total = 0;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const ManifestFile& file = manifest.files[i];
    checkText(fileAt(i), "p", file.p);
    checkLengths(i, file.p);
    checkSizes(i, file);
    if (__builtin_add_overflow(total, file.s, &total)) {
      throw FormatError("Manifest: the sizes of its files add up to more than a 64-bit count");
    }
    if (repeat == i) throw FormatError(fileAt(i) + ": path " + shown(file.p) + " is listed twice");
  }

  // No file may stand where another needs a folder ("a" beside "a/b"). Paths are
  // usually sorted, so most share their folder with the one before and skip the check.
  std::string_view lastFolder;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const std::string_view path = manifest.files[i].p;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) continue;
    const std::string_view folder = path.substr(0, slash);
    if (folder == lastFolder) continue;
    lastFolder = folder;
    for (std::size_t end = folder.find('/');; end = folder.find('/', end + 1)) {
      const std::string_view prefix = folder.substr(0, end);
      if (paths.contains(prefix)) {
        throw FormatError(fileAt(i) + ": path " + shown(path) + " lies inside the file " + shown(prefix));
      }
      if (end == std::string_view::npos) break;
    }
  }
}

}  // namespace quill
