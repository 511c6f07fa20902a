#include "formats/manifest_rules.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "formats/control_characters.h"
#include "formats/format_error.h"
#include "formats/windows_name_clashes.h"

namespace quill {
namespace {

std::string fileAt(std::size_t index) { return "ManifestFile at files[" + std::to_string(index) + "]"; }

void checkText(std::string_view where, std::string_view key, std::string_view value) {
  if (hasControlCharacter(value)) {
    throw FormatError(std::string(where) + ": key \"" + std::string(key) +
                      "\" holds a control character: " + shown(value));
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

// The files' paths, for looking paths up: a sorted list (publishers sort it) is searched
// where it lies, which a game of many files needs no memory for; any other order is
// put in a set.
class PathIndex {
 public:
  explicit PathIndex(const std::vector<ManifestFile>& files) : files_(files) {
    const auto byPath = [](const ManifestFile& a, const ManifestFile& b) { return a.p < b.p; };
    sorted_ = std::is_sorted(files.begin(), files.end(), byPath);
    if (sorted_) {
      const auto repeat = std::adjacent_find(files.begin(), files.end(),
                                             [](const ManifestFile& a, const ManifestFile& b) { return a.p == b.p; });
      if (repeat != files.end()) firstRepeat_ = static_cast<std::size_t>(repeat - files.begin()) + 1;
      return;
    }
    set_.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!set_.insert(files[i].p).second && !firstRepeat_) firstRepeat_ = i;
    }
  }

  bool contains(std::string_view path) const {
    if (!sorted_) return set_.contains(path);
    const auto at = std::lower_bound(files_.begin(), files_.end(), path,
                                     [](const ManifestFile& file, std::string_view p) { return file.p < p; });
    return at != files_.end() && at->p == path;
  }
  // The first place in the list whose path an earlier place already has.
  std::optional<std::size_t> firstRepeat() const { return firstRepeat_; }

 private:
  const std::vector<ManifestFile>& files_;
  bool sorted_ = false;
  std::unordered_set<std::string_view> set_;
  std::optional<std::size_t> firstRepeat_;
};

// A name a Windows player's disk cannot hold as given, in the form of the other faults:
// of the application folder, or of the file at `index`.
void checkWindowsName(std::string_view app) {
  if (const auto fault = windowsNameFault(app)) {
    throw FormatError("Manifest: key \"app\" " + *fault + ": " + shown(app));
  }
}

void checkWindowsName(std::size_t index, std::string_view path) {
  if (const auto fault = windowsNameFault(path)) {
    throw FormatError(fileAt(index) + ": key \"p\" " + *fault + ": " + shown(path));
  }
}

// Two paths a Windows player's disk would put at one place: the first in list order.
void checkWindowsClashes(const std::vector<ManifestFile>& files) {
  const std::vector<WindowsNameClash> clashes =
      windowsNameClashes(files.size(), [&](std::size_t i) -> std::string_view { return files[i].p; });
  if (clashes.empty()) return;
  const WindowsNameClash& clash = clashes.front();
  throw FormatError(fileAt(clash.later) + ": path " + shown(files[clash.later].p) + " clashes on Windows with " +
                    shown(files[clash.earlier].p) + " at files[" + std::to_string(clash.earlier) + "]: Windows takes " +
                    shown(clash.laterName) + " and " + shown(clash.earlierName) + " for one name");
}

}  // namespace

void checkManifestRules(const Manifest& manifest, FileNameRules names) {
  checkText("Manifest", "version", manifest.version);
  checkText("Manifest", "app", manifest.app);
  if (manifest.app.size() > maxNameBytes) {
    throw FormatError("Manifest: key \"app\" is longer than " + std::to_string(maxNameBytes) + " bytes");
  }
  const bool windows = names == FileNameRules::windows;
  if (windows) checkWindowsName(manifest.app);
  if (manifest.launcher && manifest.launcher->s < 0) {
    throw FormatError("LauncherInfo at launcher: key \"s\" is negative: " + std::to_string(manifest.launcher->s));
  }

  const PathIndex paths(manifest.files);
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
    if (windows) checkWindowsName(i, file.p);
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
  if (windows) checkWindowsClashes(manifest.files);
}

}  // namespace quill
