#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "chunking/file_digest.h"
#include "crypto/hex.h"
#include "crypto/sha256.h"
#include "engine/core/launcher_error.h"
#include "engine/staging/rebuilder.h"
#include "platform/cancelled.h"

namespace quill {
namespace {

// How far the copies may run ahead of the digest: the pieces it reads back are then
// still in the page cache, whatever the file's size.
constexpr std::int64_t copiesLead = 64 << 20;

// Copies the pieces that lie on disk (installed ranges, earlier work) into the work file
// in file order on a thread of its own, while the rebuild's thread reads them back into
// the digest: the kernel's copy and the hash run side by side rather than in turn.
class CopiesAhead {
 public:
  using Copy = std::function<void(const Piece& piece, std::int64_t offset)>;

  CopiesAhead(const std::vector<Piece>& pieces, Copy copy, std::stop_token stop)
      : pieces_(pieces),
        copy_(std::move(copy)),
        stop_(std::move(stop)),
        thread_([this](std::stop_token own) { run(own); }) {}

  // Returns once piece `index` lies in the work file; throws what its copy threw, or
  // Cancelled when the copies were stopped before it.
  void await(std::size_t index) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_ > index || ended_; });
    if (done_ > index) return;
    if (failure_) std::rethrow_exception(failure_);
    throw Cancelled();
  }
  // The digest has read the work file up to `offset`.
  void readUpTo(std::int64_t offset) {
    {
      std::lock_guard lock(mutex_);
      read_ = offset;
    }
    changed_.notify_all();
  }

 private:
  void run(std::stop_token own) {
    std::int64_t offset = 0;
    try {
      for (const Piece& piece : pieces_) {
        {
          std::unique_lock lock(mutex_);
          if (!changed_.wait(lock, own, [&] { return offset - read_ < copiesLead; }) || stop_.stop_requested()) break;
        }
        if (piece.source != Piece::Source::fetched) copy_(piece, offset);
        offset += piece.length;
        {
          std::lock_guard lock(mutex_);
          ++done_;
        }
        changed_.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
  }

  const std::vector<Piece>& pieces_;
  const Copy copy_;
  const std::stop_token stop_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::size_t done_ = 0;   // pieces in place, from the first
  std::int64_t read_ = 0;  // bytes the digest has read
  bool ended_ = false;
  std::exception_ptr failure_;
  std::jthread thread_;  // last: it starts once everything it touches is there
};

}  // namespace

void Rebuilder::rebuild(const ManifestFile& file, std::string_view installedCopy, const std::vector<Piece>& pieces,
                        WorkFile& work, const std::function<int(const StagedChunk& place)>& earlier,
                        const std::function<void(const Digest& digest)>& awaitChunk, std::stop_token stop) const {
  const RootFolder& root = staging_.root();
  std::optional<UniqueFd> oldFile;
  if (std::any_of(pieces.begin(), pieces.end(),
                  [](const Piece& piece) { return piece.source == Piece::Source::installed; })) {
    oldFile = root.openRegular(installedCopy);
  }

  CopiesAhead copies(
      pieces,
      [&](const Piece& piece, std::int64_t offset) {
        if (piece.source == Piece::Source::installed) {
          work.copyInto(oldFile->get(), piece.span.offset, offset, piece.length);
          return;
        }
        work.copyInto(earlier(piece.stagedAt), piece.span.offset, offset, piece.length);
        work.record(offset, piece.length, piece.digest);
      },
      stop);
  Sha256 digest;
  // Pieces are read back through one bounded buffer, whatever the sizes of the files.
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  std::int64_t offset = 0;
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    const Piece& piece = pieces[index];
    if (stop.stop_requested()) throw Cancelled();
    if (piece.source == Piece::Source::fetched) {
      awaitChunk(piece.digest);
    } else {
      copies.await(index);
    }
    // Pieces are not checked one by one: the digest of the whole file decides.
    hashRange(work.fd(), offset, piece.length, digest, buffer, work.shown());
    offset += piece.length;
    copies.readUpTo(offset);
    work.writeBackUpTo(offset);
  }

  if (offset != file.s || encodeHex(digest.finish()) != file.h) {
    throw LauncherError(texts_.rebuiltMismatch(file.p), LauncherError::Kind::rebuiltMismatch);
  }
}

}  // namespace quill
