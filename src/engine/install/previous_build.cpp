/*
 * Sets aside what the next build would overwrite or sweep away, and later hands it to staging as
 * if it had been downloaded. The digest ties the two halves together: `keep` files everything
 * under its digest, not its path, and `stage` moves entries by that name alone without consulting
 * the record. The kept record's raw bytes tell `keep` whether the folder already belongs to the
 * installed build. Disk errors on a single file or entry are swallowed, since the install or the
 * download then covers it.
 */
#include "engine/install/previous_build.h"

#include <span>
#include <unordered_set>

#include "chunking/file_digest.h"
#include "engine/core/root_places.h"
#include "engine/install/folder_cursor.h"
#include "engine/staging/work_file.h"
#include "formats/decode.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/folder_entries.h"
#include "platform/temporary_file.h"

namespace quill {
namespace {

// A digest, or a work file's or its record's name ("<h>.part", "<h>.ranges").
bool isKeptName(std::string_view name) {
  // The suffix goes first, so a digest followed by ".part" (69 characters) is cut back to 64 and
  // passes.
  for (const std::string_view suffix : {std::string_view(".part"), std::string_view(".ranges")}) {
    if (name.ends_with(suffix)) name.remove_suffix(suffix.size());
  }
  return name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The record kept beside the files, as its bytes; nothing when there is none.
std::optional<std::string> keptRecordBytes(const RootFolder& root) {
  try {
    const std::optional<FileStatus> info = root.status(RootPlaces::previousStateName);
    if (!info || !info->regular()) return std::nullopt;
    return readAll(root.openRegular(RootPlaces::previousStateName).get(), root.path() / RootPlaces::previousStateName);
  } catch (const std::system_error&) {
    // An unreadable record looks like an absent one, so `keep` finds no match and starts the
    // folder afresh.
    return std::nullopt;
  }
}

// Whether `name` still holds `file` of the installed build: its stamp says so, or its
// bytes do (an install cut short may already have put the new build's file there).
bool holdsBuildFile(int folder, const std::string& name, const ManifestFile& file,
                    const std::map<std::string, Stamp>& stamps) {
  const std::optional<FileStatus> there = statusAt(folder, name);
  // The size is compared first because it costs no read; hashing is left for a file whose stamp is
  // missing or differs.
  if (!there || !there->regular() || there->size != file.s) return false;
  const auto stamp = stamps.find(file.p);
  if (stamp != stamps.end() && stamp->second == Stamp{file.h, there->size, mtime(*there)}) return true;
  try {
    const std::optional<UniqueFd> opened = openRegularAt(folder, name);
    return opened && sha256Of(opened->get()) == file.h;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

std::optional<InstalledState> PreviousBuild::read() const {
  const std::optional<std::string> bytes = keptRecordBytes(root_);
  if (!bytes) return std::nullopt;
  try {
    return decodeInstalledState(*bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<const ManifestFile*> PreviousBuild::replacedBy(const InstalledState& installed, const Manifest& next) {
  std::unordered_set<std::string> held;
  // Seeding the set with the next build's digests lets one insert below reject both what that
  // build holds and repeats within the old one. With A in `next` and A, B, B, C installed, the
  // first B and C are returned.
  for (const ManifestFile& file : next.files) held.insert(file.h.hex());
  std::vector<const ManifestFile*> replaced;
  for (const ManifestFile& file : installed.manifest.files) {
    if (held.insert(file.h.hex()).second) replaced.push_back(&file);
  }
  return replaced;
}

PreviousBuild::Kept PreviousBuild::keep(const std::string& installedBytes, const InstalledState& installed,
                                        const Manifest& next, std::int64_t budget) const {
  // An install cut short and now completed keeps on into what it kept then.
  if (keptRecordBytes(root_) != installedBytes) {
    // The record is written before any file moves. A run cut short after that finds equal bytes
    // next time and skips this drop, which would otherwise delete the files already moved here.
    drop();
    const UniqueFd folder = root_.makeFolders(RootPlaces::previousName);
    TemporaryFile record(folder.get(), ".installed-", ".part");
    record.write(std::span(reinterpret_cast<const std::uint8_t*>(installedBytes.data()), installedBytes.size()));
    record.commit(folder.get(), std::string(splitLast(RootPlaces::previousStateName).second));
  }
  const UniqueFd keptFiles = root_.makeFolders(RootPlaces::previousFilesName);
  std::optional<UniqueFd> keptChunks;
  std::unordered_set<std::string_view> listed;
  std::unordered_set<Digest> heldChunks;
  for (const ManifestFile& file : next.files) {
    listed.insert(file.p);
    if (file.c) {
      for (const Chunk& chunk : *file.c) heldChunks.insert(chunk.h);
    }
  }
  FolderCursor places(root_, RootPlaces::appName(installed.manifest));
  Kept result;
  for (const ManifestFile* file : replacedBy(installed, next)) {
    const auto [folderName, name] = splitLast(file->p);
    const std::optional<UniqueFd>& folder = places.at(folderName);
    if (!folder || !holdsBuildFile(folder->get(), std::string(name), *file, installed.stamps)) continue;
    try {
      // A large file the new build changes mostly lives on in it: only its other chunks.
      if (file->chunked() && listed.contains(file->p)) {
        if (!keptChunks) keptChunks = root_.makeFolders(RootPlaces::previousChunksName);
        const std::optional<UniqueFd> opened = openRegularAt(folder->get(), std::string(name));
        if (opened) {
          result.bytes += keepChunks(opened->get(), *file, heldChunks, keptChunks->get(), budget - result.bytes,
                                     root_.path() / RootPlaces::previousChunksName / RootPlaces::workFileLeaf(file->h));
        }
        // The installed file stays at its path; only copies of its chunks were taken. A chunked
        // file whose path `next` does not list goes on to the rename below and is kept whole.
        continue;
      }
      // A file too large for what is left is passed over, not the end of the loop. With a budget
      // of 100 and files of 60, 50 and 30, the first and third are kept.
      if (file->s > budget - result.bytes) continue;
      renameReplacing(folder->get(), std::string(name), keptFiles.get(), file->h.hex());
      result.bytes += file->s;
      if (!listed.contains(file->p)) ++result.strays;
    } catch (const std::system_error&) {
      // Left to the install, which replaces or sweeps it as ever.
    }
  }
  return result;
}

std::int64_t PreviousBuild::keepChunks(int installed, const ManifestFile& file, const std::unordered_set<Digest>& held,
                                       int keptChunks, std::int64_t budget, const std::filesystem::path& shown) {
  // Requires `file.c` to be set, which the caller ensures by asking `chunked()` first.
  WorkFile work(keptChunks, file.h, file.s, shown);
  std::int64_t offset = 0;
  std::int64_t kept = 0;
  std::unordered_set<Digest> copied;
  for (const Chunk& chunk : *file.c) {
    // The insert comes last so that a chunk is marked as copied only once it is known to be wanted
    // and to fit.
    if (!held.contains(chunk.h) && chunk.s <= budget - kept && copied.insert(chunk.h).second) {
      // Chunks keep the offsets they had in the old file. With sizes 4, 6 and 5 and the second
      // held by the new build, the ranges recorded start at 0 and 10, and 9 bytes are kept.
      work.copyInto(installed, offset, offset, chunk.s);
      work.record(offset, chunk.s, chunk.h);
      kept += chunk.s;
    }
    // Advances for skipped chunks too, or later ones would be read from the wrong place.
    offset += chunk.s;
  }
  if (kept == 0) {
    work.discard();
  } else {
    work.close();
  }
  return kept;
}

void PreviousBuild::stage(int stagedFiles, int stagedChunks) const {
  for (const auto& [keptName, staged] : {std::pair{RootPlaces::previousFilesName, stagedFiles},
                                         std::pair{RootPlaces::previousChunksName, stagedChunks}}) {
    const std::optional<UniqueFd> kept = root_.findFolder(keptName);
    if (!kept) continue;
    for (const FolderEntry& entry : folderEntries(kept->get())) {
      // Only names made of a digest may enter staging's folders.
      if (entry.folder || !isKeptName(entry.name)) continue;
      try {
        renameReplacing(kept->get(), entry.name, staged, entry.name);
      } catch (const std::system_error&) {
        // Not staged: the download fetches it.
      }
    }
  }
}

// `keep` also calls this when no record was found, so the folder may not exist.
void PreviousBuild::drop() const { root_.remove(RootPlaces::previousName); }

}  // namespace quill
