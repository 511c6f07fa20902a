/*
 * Keeps what an install has fetched across runs and decides which of it can be used again. A run
 * first asks `verified`, which sorts what lies in staging into whole files, whole chunks and kept
 * first bytes, each list drawn up so that the next pass skips what is already found. Files and
 * object prefixes are hashed here, through `intact` and `keptOf`, while chunks and unfinished work
 * files are left to EarlierWork. The journal is separate: `noteInstall` writes it, `journal` reads
 * it back, and `clear` drops it ahead of the staged bytes.
 */
#include "engine/staging/staging_area.h"

#include <system_error>

#include "chunking/file_digest.h"
#include "engine/core/root_places.h"
#include "engine/staging/earlier_work.h"
#include "engine/staging/kept_bytes.h"
#include "engine/staging/work_file.h"
#include "formats/decode.h"
#include "formats/encode.h"
#include "platform/file_io.h"
#include "platform/folder_entries.h"
#include "platform/temporary_file.h"

namespace quill {

UniqueFd StagingArea::filesFolder() const { return root_.makeFolders(RootPlaces::stagedFilesName); }

UniqueFd StagingArea::chunksFolder() const { return root_.makeFolders(RootPlaces::stagedChunksName); }

UniqueFd StagingArea::folder() const { return root_.makeFolders(RootPlaces::stagingName); }

// Looks at type and length only, so it costs no read; the content is hashed in `intact`.
bool StagingArea::isStaged(const ManifestFile& file) const {
  const auto info = root_.status(RootPlaces::stagedFileName(file.h));
  return info && info->regular() && info->size == file.s;
}

StagedObjects StagingArea::verified(const FileList& todo,
                                    const std::function<const ChunkIndex&(const ManifestFile&)>& installedIndex) const {
  // What an earlier run staged is checked once before it is trusted: a bit that flipped
  // in staging must not reach the game. Chunks are looked for in a file's installed
  // copy first; those it holds are not read here.
  const std::unordered_set<std::string> files = namesIn(RootPlaces::stagedFilesName);
  EarlierWork earlier(root_);
  StagedObjects staged;
  // Walks a list of names taken beforehand, so `keptOf` may delete a record and its part without
  // disturbing the loop.
  for (const std::string& name : files) {
    constexpr std::string_view suffix = ".ranges";
    if (!name.ends_with(suffix)) continue;
    const auto object = Digest::parse(std::string_view(name).substr(0, name.size() - suffix.size()));
    if (!object) continue;
    if (auto kept = keptOf(*object)) staged.objectPrefixes.emplace(*object, std::move(*kept));
  }
  for (const ManifestFile* listed : todo) {
    const ManifestFile& file = *listed;
    // Two listed files with the same content share one digest, which is hashed once.
    if (staged.files.contains(file.h)) continue;
    if (files.contains(file.h.hex()) && intact(RootPlaces::stagedFileName(file.h), file.h, file.s)) {
      staged.files.insert(file.h);
    } else if (file.chunked() && earlier.finished(file)) {
      staged.files.insert(file.h);
      staged.completed.insert(file.h);
    }
  }
  // A completed file holds every chunk of its own that its installed copy lacks, for
  // other files too: found before any other place, as staged chunks would be.
  for (const ManifestFile* listed : todo) {
    if (!staged.completed.contains(listed->h)) continue;
    const ChunkIndex& index = installedIndex(*listed);
    std::int64_t offset = 0;
    for (const Chunk& chunk : *listed->c) {
      if (!index.contains(chunk.h)) staged.chunks.emplace(chunk.h, StagedChunk{listed->h, offset, true});
      // Counts skipped chunks too: with chunks of 4, 6 and 5 bytes the third lies at 10, whether
      // or not the first two were added.
      offset += chunk.s;
    }
  }
  std::unordered_set<Digest> chunksChecked;
  for (const ManifestFile* listed : todo) {
    const ManifestFile& file = *listed;
    if (!file.chunked() || staged.files.contains(file.h)) continue;
    const ChunkIndex& index = installedIndex(file);
    for (const Chunk& chunk : *file.c) {
      // The insert must come last. A chunk that this file's installed copy holds is then not
      // marked as checked, and another file that lacks it still gets a search; a search that found
      // nothing is not repeated.
      if (index.contains(chunk.h) || staged.chunks.contains(chunk.h) || !chunksChecked.insert(chunk.h).second) continue;
      if (const auto place = earlier.find(chunk)) {
        staged.chunks.emplace(chunk.h, *place);
      } else if (auto kept = earlier.keptOf(chunk)) {
        staged.chunkPrefixes.emplace(chunk.h, std::move(*kept));
      }
    }
  }
  return staged;
}

std::optional<KeptPrefix> StagingArea::keptOf(const Digest& object) const {
  const std::string recordName = RootPlaces::partRecordName(object);
  const std::string partName = RootPlaces::partFileName(object);
  try {
    const UniqueFd record = root_.openRegular(recordName);
    for (const RecordedPrefix& prefix : parsePrefixes(readAll(record.get(), root_.path() / recordName))) {
      // The prefix of a whole object starts at 0 and carries the object's own digest.
      if (prefix.offset != 0 || prefix.digest != object) continue;
      const UniqueFd part = root_.openRegular(partName);
      if (readKept(part.get(), 0, prefix.kept, prefix.keptDigest, root_.path() / partName)) {
        return KeptPrefix{partName, 0, prefix.kept, prefix.keptDigest};
      }
    }
  } catch (const std::system_error&) {
    // A record or part that cannot be read, or anything but a file: nothing kept.
  }
  // Reached when no prefix matched its bytes or a read failed. The record goes first, and if that
  // throws the part stays too, so no record is left without its bytes.
  try {
    root_.remove(recordName);
    root_.remove(partName);
  } catch (const std::system_error&) {
    // Cleared with staging.
  }
  return std::nullopt;
}

bool StagingArea::intact(std::string_view relative, const Digest& h, std::int64_t s) const {
  const auto info = root_.status(relative);
  // A wrong length is settled without hashing, and that file is left in place.
  if (!info || !info->regular() || info->size != s) return false;
  try {
    if (sha256Of(root_.openRegular(relative).get()) == h) return true;
  } catch (const std::system_error&) {
    // Unreadable: fetched again.
  }
  // The length was right but the hash was not, and `isStaged` would still count the file by its
  // length.
  try {
    root_.remove(relative);
  } catch (const std::system_error&) {
    // Replaced when it is fetched again.
  }
  return false;
}

void StagingArea::removeChunks() const { root_.remove(RootPlaces::stagedChunksName); }

void StagingArea::noteInstall(const Manifest& manifest) const {
  const UniqueFd staging = folder();
  // Written under a temporary name, so the journal's own name appears only once the whole manifest
  // is written.
  TemporaryFile journal(staging.get(), "install.", ".tmp");
  encodeManifest(manifest, [&](std::string_view piece) {
    journal.write({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
  });
  journal.commit(staging.get(), std::string(splitLast(RootPlaces::installJournalName).second));
  // The first sync covers the journal's name within staging, the second the staging folder's own
  // name in the root.
  syncOpen(staging.get(), root_.path() / RootPlaces::stagingName);
  syncOpen(root_.fd(), root_.path());
}

std::optional<Manifest> StagingArea::journal() const {
  try {
    const UniqueFd journal = root_.openRegular(RootPlaces::installJournalName);
    return decodeManifest(readAll(journal.get(), root_.path() / RootPlaces::installJournalName));
  } catch (const std::exception&) {
    // A missing journal and one that cannot be decoded both read as none, though `hasJournal`
    // tells them apart.
    return std::nullopt;
  }
}

bool StagingArea::hasJournal() const { return root_.status(RootPlaces::installJournalName).has_value(); }

void StagingArea::clear() const {
  // Outside the try, so a failure here reaches the caller, and staging is not touched while the
  // journal still stands.
  root_.remove(RootPlaces::installJournalName);
  try {
    root_.remove(RootPlaces::stagingName);
  } catch (const std::system_error&) {
    // What stays is cleared by the next install.
  }
}

std::unordered_set<std::string> StagingArea::namesIn(std::string_view folder) const {
  std::unordered_set<std::string> names;
  // A folder that does not exist gives an empty set.
  if (const auto opened = root_.findFolder(folder)) {
    for (FolderEntry& entry : folderEntries(opened->get())) names.insert(std::move(entry.name));
  }
  return names;
}

}  // namespace quill
