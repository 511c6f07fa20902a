#include <sys/stat.h>

#include "chunking/file_digest.h"
#include "engine/updater.h"

namespace quill {

std::pair<std::vector<ManifestFile>, Updater::Stamps> Updater::check(const Manifest& manifest) const {
  const std::string app = appName(manifest);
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

  // Files of one folder follow each other in a sorted manifest: each folder is opened
  // once, beneath the root and through no link, and its files are looked at from there.
  std::string openedName = "\n";  // no folder has this name
  std::optional<UniqueFd> folder;
  const auto folderOf = [&](std::string_view name) -> const std::optional<UniqueFd>& {
    if (name != openedName) {
      openedName = name;
      folder = rootFolder().findFolder(app + (name.empty() ? "" : "/") + std::string(name));
    }
    return folder;
  };

  std::vector<ManifestFile> fetch;
  Stamps stamps;
  std::int64_t rehashed = 0;
  for (const ManifestFile& file : manifest.files) {
    const auto [folderName, fileName] = splitLast(file.p);
    const auto& at = folderOf(folderName);
    const std::string name(fileName);
    const auto info = at ? statusAt(at->get(), name) : std::nullopt;
    // A link, FIFO, device or folder where the file should be counts as missing, and
    // a file whose executable bit is not the build's is placed again.
    if (!info || !S_ISREG(info->st_mode) || info->st_size != file.s ||
        ((info->st_mode & S_IXUSR) != 0) != file.executable()) {
      fetch.push_back(file);
      continue;
    }
    const double m = mtime(*info);
    // Manifests list files sorted by path, so the new stamps are appended at the end.
    if (const auto known = priorStamp(file.p);
        known != prior.end() && known->second.h == file.h && known->second.s == file.s && known->second.m == m) {
      stamps.emplace_hint(stamps.end(), file.p, known->second);
      continue;
    }
    ++rehashed;
    try {
      if (const auto opened = openRegularAt(at->get(), name); opened && sha256Of(opened->get()) == file.h) {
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
