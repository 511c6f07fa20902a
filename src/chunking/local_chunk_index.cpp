#include "chunking/local_chunk_index.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "chunking/sha256.h"
#include "platform/mapped_file.h"
#include "platform/unique_fd.h"

namespace quill {
namespace {

// Files smaller than this are cut and hashed on the calling thread alone: a helper
// thread would cost more than it saves.
constexpr std::int64_t parallelFrom = 4 * CDC::maxSize;

// Files are read through mappings of this size, so that memory does not grow with them.
constexpr std::int64_t windowSize = 8 * CDC::maxSize;

// Chunks found by the cut, handed to whichever thread hashes them next.
class CutQueue {
 public:
  explicit CutQueue(std::size_t capacity) { spans_.reserve(capacity); }

  // Never allocates: the capacity covers the largest possible number of chunks.
  void publish(ChunkSpan span) {
    {
      std::lock_guard lock(mutex_);
      spans_.push_back(span);
    }
    ready_.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }
  // The next chunk to hash and its position, or false once everything is taken.
  bool take(std::size_t& index, ChunkSpan& span) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return next_ < spans_.size() || closed_; });
    if (next_ >= spans_.size()) return false;
    index = next_++;
    span = spans_[index];
    return true;
  }
  std::vector<ChunkSpan>& spans() { return spans_; }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<ChunkSpan> spans_;
  std::size_t next_ = 0;
  bool closed_ = false;
};

// Cuts `bytes`, which start at `base` in their file, into chunks from their start for
// as long as a chunk starts before `cutBefore`, and indexes them; returns where the
// next chunk starts, relative to `bytes`.
std::int64_t indexPart(std::span<const std::uint8_t> bytes, std::int64_t base, std::int64_t cutBefore,
                       ChunkIndex& index) {
  const auto size = static_cast<std::int64_t>(bytes.size());
  const auto capacity = static_cast<std::size_t>(size / (CDC::minSize + 1) + 1);
  CutQueue queue(capacity);
  std::vector<Sha256Digest> digests(capacity);

  auto hashQueued = [&] {
    std::size_t at = 0;
    ChunkSpan span;
    while (queue.take(at, span)) {
      digests[at] = Sha256::of(bytes.subspan(static_cast<std::size_t>(span.offset),
                                             static_cast<std::size_t>(span.length)));
    }
  };
  std::int64_t start = 0;
  {
    // Hashing is the slower half, so a helper hashes while this thread still cuts,
    // and this thread joins in once the cut is done.
    std::jthread helper;
    if (size >= parallelFrom) helper = std::jthread(hashQueued);
    while (start < cutBefore) {
      const std::int64_t end = CDC::cutEnd(bytes, start);
      queue.publish({start, end - start});
      start = end;
    }
    queue.close();
    hashQueued();
  }

  const std::vector<ChunkSpan>& spans = queue.spans();
  index.reserve(index.size() + spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i) {
    index.try_emplace(CDC::hex(digests[i]), ChunkSpan{base + spans[i].offset, spans[i].length});
  }
  return start;
}

}  // namespace

ChunkIndex chunkIndexOf(std::span<const std::uint8_t> bytes) {
  ChunkIndex index;
  indexPart(bytes, 0, static_cast<std::int64_t>(bytes.size()), index);
  return index;
}

ChunkIndex chunkIndexOf(int fd, const std::filesystem::path& name) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw std::system_error(errno, std::generic_category(), "cannot examine " + name.string());
  const auto size = static_cast<std::int64_t>(info.st_size);
  ChunkIndex index;
  for (std::int64_t start = 0; start < size;) {
    const MappedFile window(fd, start, windowSize, name);
    // The disk reads the next window while this one is cut and hashed.
    ::posix_fadvise(fd, static_cast<off_t>(start + windowSize), static_cast<off_t>(windowSize), POSIX_FADV_WILLNEED);
    const auto length = static_cast<std::int64_t>(window.bytes().size());
    if (length == 0) break;  // shrank meanwhile
    // A chunk is cut here as in the whole file only when the window holds the most it
    // can span after its start, or the file's end.
    const bool last = start + length >= size;
    start += indexPart(window.bytes(), start, last ? length : length - CDC::maxSize, index);
  }
  return index;
}

ChunkIndex localChunkIndex(const std::filesystem::path& path) {
  try {
    // Non-blocking, so that a FIFO in place of a file fails instead of hanging; a link
    // is not followed.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!file) return {};
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return chunkIndexOf(file.get(), path);
  } catch (const std::system_error&) {
    return {};
  }
}

}  // namespace quill
