#include <sys/stat.h>

#include "chunking/file_digest.h"
#include "engine/updater.h"

namespace quill {

std::pair<std::vector<ManifestFile>, Updater::Stamps> Updater::check(const Manifest& manifest) const {
  // Paths are built in one reused string: std::filesystem::path would split every one
  // of them into components, which costs more than the lstat itself.
  std::string path = appDir(manifest).string() + '/';
  const std::size_t prefix = path.size();
  static const Stamps none;
  const Stamps& prior = state && state->manifest.app == manifest.app ? state->stamps : none;

  // Manifests and stamps are both sorted by path, so the next stamp is usually the one
  // after the last match; a search is the fallback.
  auto next = prior.begin();
  const auto priorStamp = [&](const std::string& p) {
    if (next != prior.end() && next->first == p) return next++;
    const auto found = prior.find(p);
    if (found != prior.end()) next = std::next(found);
    return found;
  };

  std::vector<ManifestFile> fetch;
  Stamps stamps;
  std::int64_t rehashed = 0;
  for (const ManifestFile& file : manifest.files) {
    path.resize(prefix);
    path += file.p;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != file.s) {
      fetch.push_back(file);
      continue;
    }
    const double m = mtime(info);
    // Manifests list files sorted by path, so the new stamps are appended at the end.
    if (const auto known = priorStamp(file.p);
        known != prior.end() && known->second.h == file.h && known->second.s == file.s && known->second.m == m) {
      stamps.emplace_hint(stamps.end(), file.p, known->second);
      continue;
    }
    ++rehashed;
    try {
      if (sha256Of(path) == file.h) {
        stamps.emplace_hint(stamps.end(), file.p, Stamp{file.h, file.s, m});
        continue;
      }
    } catch (const std::system_error&) {
      // Unreadable: fetched again like a changed file.
    }
    fetch.push_back(file);
  }

  const auto toFetch = static_cast<std::int64_t>(fetch.size());
  log("check: " + std::to_string(static_cast<std::int64_t>(manifest.files.size()) - toFetch) + " files up to date, " +
      std::to_string(toFetch) + " to fetch (re-hashed " + std::to_string(rehashed) + ")");
  return {std::move(fetch), std::move(stamps)};
}

}  // namespace quill
