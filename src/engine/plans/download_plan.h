#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "chunking/local_chunk_index.h"
#include "engine/plans/digest_table.h"
#include "formats/records.h"

namespace quill {

// One thing to download: a whole file or one chunk, as the list planned from names it
// (a plan refers to its `todo` and lives no longer).
using Unit = std::variant<const ManifestFile*, const Chunk*>;

std::int64_t unitSize(const Unit& unit);

// One thing a connection fetches: a unit of the plan (a whole file or a chunk) or a
// carrier of several (a pack), by its digest and the bytes it decodes to.
struct PieceToFetch {
  const Digest* h = nullptr;  // where the manifest (or the extension) holds it
  std::int64_t s = 0;
};
std::vector<PieceToFetch> toFetch(const std::vector<Unit>& units);

// Where an earlier run left a chunk: in the work file of the file of digest `file` (see
// WorkFile), or in that file's staged copy (`whole`: its work file was found complete
// and staged), at `offset`.
struct StagedChunk {
  Digest file;
  std::int64_t offset = 0;
  bool whole = false;

  bool operator==(const StagedChunk&) const = default;
};

// The first bytes of a piece that an earlier run's attempt kept when its transfer was
// cut: `bytes` of them at `offset` of the file `at` (beneath the root), which hashed to
// `digest` when they were found.
struct KeptPrefix {
  std::string at;
  std::int64_t offset = 0;
  std::int64_t bytes = 0;
  Digest digest;

  bool operator==(const KeptPrefix&) const = default;
};

// What an earlier run left in staging and was found intact, by digest: whole files, and
// chunks where they lie. Among the whole files, those `completed` from a work file count
// by their chunks (each once, as if staged one by one), not by their size. Objects and
// chunks only begun have their kept first bytes: store objects' (a whole file, or the
// body of a compressed copy, a pack or a patch) by the object's digest, chunks' by the
// chunk's.
struct StagedObjects {
  std::unordered_set<Digest> files;
  std::unordered_set<Digest> completed;
  std::unordered_map<Digest, StagedChunk> chunks;
  std::unordered_map<Digest, KeptPrefix> objectPrefixes;
  std::unordered_map<Digest, KeptPrefix> chunkPrefixes;
};

// The chunk index of each file's installed copy, by the file's path; a file without
// an installed copy has none.
using InstalledChunks = std::unordered_map<std::string, ChunkIndex>;

// Where one piece of a rebuilt file comes from: a range of the file's own installed
// copy, a chunk staged by an earlier run, or a chunk this run fetches.
struct Piece {
  enum class Source { installed, staged, fetched };
  Source source;
  Digest digest;              // the chunk's
  std::int64_t length;        // the chunk's
  ChunkSpan span;             // where it lies in the installed copy, or in the earlier file
  StagedChunk stagedAt = {};  // staged pieces: the earlier file that holds it

  bool operator==(const Piece&) const = default;
};

// One chunked file to rebuild: its place in `todo`, and its pieces in file order.
struct Rebuild {
  std::size_t file;
  std::vector<Piece> pieces;

  bool operator==(const Rebuild&) const = default;
};

// What a download fetches, in order, and where the other bytes come from.
struct DownloadPlan {
  std::vector<Unit> units;
  std::int64_t total = 0;   // bytes of the units still to fetch
  std::int64_t reused = 0;  // bytes of chunks taken from installed copies
  std::int64_t staged = 0;  // bytes already staged, kept first bytes of units included
  // The units an earlier run began, by index: the first bytes it kept of each, from
  // which they go on.
  std::unordered_map<std::size_t, KeptPrefix> kept;
  // The first bytes of every store object an earlier run began (StagedObjects'), for
  // the extension's objects that may carry the units.
  std::unordered_map<Digest, KeptPrefix> keptObjects;
  // The chunked files to rebuild, once per digest: those that fetch nothing first, then
  // the others, each group in `todo` order.
  std::vector<Rebuild> rebuilds;
  // Bytes the run writes to disk, the room it needs: the whole files fetched, every
  // chunked file not staged (its fetched chunks are written into it), and a copy for
  // each further path of a digest (install copies those).
  std::int64_t toWrite = 0;

  bool operator==(const DownloadPlan&) const = default;
};

// Plans the download of `todo` (in its order; the plan's units refer to its entries): a
// staged file needs nothing; an unchunked file is fetched whole once per digest; a
// chunk is fetched once per digest unless its own file's installed copy holds it or it
// is staged (every chunk of a completed file is). A chunk that one file
// reuses from its installed copy is still fetched for a file whose copy lacks it. A
// rebuilt file takes each chunk from its installed copy where that holds it, else from
// staging, else from this run's units. A unit whose first bytes an earlier run kept
// fetches only the rest: those bytes count as staged, not in the total.
// A pure function: the inputs are gathered by the caller.
DownloadPlan planDownload(const FileList& todo, const InstalledChunks& installed, const StagedObjects& staged);

// The pieces of a chunked file: installed where `installedCopy` holds the chunk, fetched
// where the chunk is among `fetched`, else staged where `staged` says.
std::vector<Piece> piecesOf(const ManifestFile& file, const ChunkIndex& installedCopy, const DigestSet& fetched,
                            const StagedObjects& staged);

}  // namespace quill
